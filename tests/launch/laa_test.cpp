/*
 * Checks how the result of patching the GTA executable becomes a word for the records, a warning
 * for the player and a line for the log. The outcomes are built by hand and nothing is patched,
 * but the folders are real ones in the test world, because the advice for one error depends on
 * where the game lies. Two smaller groups cover the text of exit codes and the disk space asked
 * for before an install.
 */
#include <gtest/gtest.h>

#include "launch/steps.h"
#include "os/fs.h"
#include "support/world_fixture.h"

namespace launch = ruvo::launch;
using Laa = ruvo::client::LaaOutcome;

namespace {

constexpr const char* kInUse = "게임 파일을 다른 프로그램이 사용 중입니다. 게임을 끄고 다시 시작하세요.";
constexpr const char* kFolder = "GTA 폴더가 읽기 전용이거나 Program Files 안에 있습니다. 쓰기 가능한 폴더로 옮기세요.";
constexpr const char* kAntivirus = "백신이 GTA 실행 파일을 막았을 수 있습니다. 백신 격리 내역과 폴더 권한을 확인하세요.";
constexpr const char* kOther = "GTA 실행 파일을 고치지 못했습니다. 백신 격리 내역과 폴더 권한을 확인하세요.";

class LaaTest : public ruvo::test::WorldTest {
 protected:
  void SetUp() override {
    // Writing a file creates each folder, so this must come before one of them is made read-only.
    for (const char* dir : {kPlain, kReadOnly, kProgramFiles}) world.write_file(std::string(dir) + "\\gta_sa.exe", "x");
    ASSERT_TRUE(ruvo::os::fs::set_readonly(kReadOnly, true));
  }
  static constexpr const char* kPlain = R"(C:\Games\GTA)";
  static constexpr const char* kReadOnly = R"(C:\Games\Locked GTA)";
  static constexpr const char* kProgramFiles = R"(C:\Program Files (x86)\Rockstar Games\GTA San Andreas)";
};

TEST_F(LaaTest, EveryPatchOutcomeGivesItsWordAndWarning) {
  struct Case {
    Laa outcome;
    const char* folder;
    std::string word;
    const char* warning;  // null: none
  };
  const auto error = [](std::optional<std::int32_t> code) { return Laa{Laa::Error{code, "write failed"}}; };
  // Code 32, a sharing violation, gives the in-use text in either folder. Code 5, access denied,
  // blames the folder if it is read-only or under Program Files, otherwise the antivirus. Other
  // codes, or none, get the general text even in such a folder.
  const std::vector<Case> cases = {
      {Laa{Laa::Patched{}}, kProgramFiles, "ok", nullptr},
      {Laa{Laa::Already{}}, kPlain, "already", nullptr},
      {Laa{Laa::SkippedNotUs{}}, kPlain, "skipped_not_us",
       "이 GTA 실행 파일은 지원하는 1.0 US 버전이 아닙니다. 게임 파일을 확인하세요."},
      {error(32), kPlain, "failed:32", kInUse},
      {error(32), kProgramFiles, "failed:32", kInUse},
      {error(5), kPlain, "failed:5", kAntivirus},
      {error(5), kProgramFiles, "failed:5", kFolder},
      {error(5), kReadOnly, "failed:5", kFolder},
      {error(2), kProgramFiles, "failed:2", kOther},
      {error(-1), kPlain, "failed:-1", kOther},
      {error(std::nullopt), kReadOnly, "failed:unknown", kOther},
  };
  for (const auto& c : cases) {
    const auto verdict = launch::laa_verdict(c.outcome, c.folder);
    EXPECT_EQ(verdict.word, c.word) << c.folder;
    EXPECT_EQ(verdict.warning, c.warning ? std::optional<std::string>(c.warning) : std::nullopt) << c.word << " " << c.folder;
    // Only failures are logged, and the line carries the error's message, not its code.
    const bool failed = c.word.starts_with("failed");
    EXPECT_EQ(verdict.line, failed ? std::optional<std::string>("laa failed: write failed") : std::nullopt);
  }
  const auto join = launch::laa_join_failure("task 7 panicked");
  EXPECT_EQ(join, (launch::LaaVerdict{"failed:unknown", "GTA 실행 파일을 확인하지 못했습니다. 다시 시도하세요.",
                                      "laa worker: task 7 panicked"}));
}

TEST(ExitCodeText, DecimalOrUnknown) {
  EXPECT_EQ(launch::exit_code_text(-1073741819), "-1073741819");
  EXPECT_EQ(launch::exit_code_text(0), "0");
  EXPECT_EQ(launch::exit_code_text(std::nullopt), "unknown");
}

// With nothing to fetch the reserve is 300. Otherwise it is 500 plus the megabytes rounded up:
// 1048577 bytes are one over a megabyte, so 2 + 500 = 502.
TEST(PreflightNeed, RemainingBytesRoundUpToWholeMegabytesPlusReserve) {
  EXPECT_EQ(ruvo::commands::preflight_need_mb(0), 300u);
  EXPECT_EQ(ruvo::commands::preflight_need_mb(1), 501u);
  EXPECT_EQ(ruvo::commands::preflight_need_mb(1048576), 501u);
  EXPECT_EQ(ruvo::commands::preflight_need_mb(1048577), 502u);
}

}  // namespace
