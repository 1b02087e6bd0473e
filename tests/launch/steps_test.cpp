/*
 * Runs the launch's preflight, verify and pack steps against the test world and checks the exact
 * Korean message each failure gives the player. Failures come from injected file errors, a linked
 * folder, changed bytes or an unset variable. Where the message alone says too little, the
 * launcher log is checked for the cause. Faults stay armed across calls, so tests clear them
 * before going on to a case that must not see them.
 */
#include <gtest/gtest.h>

#include "fault/fault.h"
#include "hash/hash.h"
#include "launch/steps.h"
#include "launch_fixture.h"
#include "os/fs.h"
#include "support/recording_sink.h"

namespace commands = ruvo::commands;
namespace fs = ruvo::os::fs;
using ruvo::test::kGta;

namespace {

class StepJobsTest : public ruvo::test::LaunchWorldTest {
 protected:
  void TearDown() override { fs::clear_faults(); }

  // A manifest of code files whose listed digests are those of `listed`.
  static ruvo::manifest::Manifest manifest_of(const std::vector<std::pair<std::string, std::string>>& listed) {
    // Size and digest come from the given bytes, not from the disk, so a test can list content
    // that differs from the file in the folder.
    ruvo::manifest::Manifest m;
    m.version = 3;
    for (const auto& [path, bytes] : listed)
      m.files.push_back({path, bytes.size(), ruvo::hash::sha256_hex(bytes), ruvo::manifest::EntryKind::file});
    return m;
  }
};

TEST_F(StepJobsTest, PreflightNamesWhichWriteFailed) {
  EXPECT_TRUE(commands::launch_step_preflight(kGta, {}).has_value());

  // Only the probe inside RUVO is refused. The GTA folder itself stays writable, so the message
  // must name the RUVO folder.
  fs::inject_fault(fs::FaultOp::Any, gta(R"(RUVO\.write-probe)"), 5, -1);
  auto ruvo = commands::launch_step_preflight(kGta, {});
  ASSERT_FALSE(ruvo.has_value());
  EXPECT_EQ(ruvo.error(), "RUVO 폴더에 쓸 수 없습니다. 폴더 권한을 확인하세요.");
  EXPECT_NE(log_text().find("preflight RUVO write: "), std::string::npos);
  fs::clear_faults();

  auto missing = commands::launch_step_preflight(R"(C:\Games\Missing)", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "GTA 폴더에 쓸 수 없습니다. 쓰기 가능한 폴더로 옮기세요.");
  EXPECT_NE(log_text().find("preflight gta write: "), std::string::npos);
  const auto listing = fs::read_dir(kGta);
  ASSERT_TRUE(listing.has_value());
  for (const auto& entry : *listing)
    EXPECT_FALSE(entry.name.starts_with(".ruvo-write-probe-")) << "the probe file is deleted";
}

TEST_F(StepJobsTest, PreflightNamesALinkedProductFolder) {
  ASSERT_TRUE(fs::create_dir_all(R"(C:\Outside)"));
  ASSERT_TRUE(fs::create_symlink(R"(C:\Outside)", gta("RUVO")));
  auto linked = commands::launch_step_preflight(kGta, {});
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error(),
            "GTA 폴더 안에 링크(심볼릭 링크나 정션)가 있어 멈췄습니다 (RUVO). 그 링크를 지운 뒤 "
            "다시 시도하세요.");
  const auto outside = fs::read_dir(R"(C:\Outside)");
  ASSERT_TRUE(outside.has_value());
  // Still empty, so preflight stopped at the link before writing a probe through it.
  EXPECT_TRUE(outside->empty());
}

TEST_F(StepJobsTest, VerifyTellsAnAntivirusRemovalFromAChangedFile) {
  world.write_file(gta(R"(RUVO\bin\client.dll)"), "client");
  // The fixture wrote "samp library" to samp.dll, so it differs from the listed "samp v3", while
  // client.dll matches. The manifest's forward slashes must find the file written with
  // backslashes.
  const auto manifest = manifest_of({{"samp.dll", "samp v3"}, {"RUVO/bin/client.dll", "client"}});

  // Not installed by this launch: changed, never an antivirus removal.
  auto changed = commands::launch_step_verify_locked(manifest, kGta, {});
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error(), (commands::InstallFailure{
                                 "게임 파일이 바뀌었거나 없습니다 (samp.dll). 전체 검사를 실행해 복구하세요.", ""}));

  // Installed now and unreadable: removed by an antivirus, named by its file name.
  fs::inject_fault(fs::FaultOp::Open, gta("samp.dll"), 5, -1);
  // The last argument names the files this launch has just installed. That entry together with the
  // refused open turns the general "changed or missing" text into av_removed.
  auto removed = commands::launch_step_verify_locked(manifest, kGta, {"samp.dll"});
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), (commands::InstallFailure{ruvo::fault::antivirus_removed_text("samp.dll"), "av_removed"}));
  EXPECT_NE(log_text().find("antivirus: 1 just written file(s) are gone at verify, first samp.dll"), std::string::npos);
  fs::clear_faults();

  // With the listed bytes in place the same call passes: being just installed is not a failure by
  // itself.
  world.write_file(gta("samp.dll"), "samp v3");
  EXPECT_TRUE(commands::launch_step_verify_locked(manifest, kGta, {"samp.dll"}).has_value());
  EXPECT_NE(log_text().find("[launch] final check hashed "), std::string::npos);
}

TEST_F(StepJobsTest, PackPrefetchWithoutLocalAppDataTouchesNoNetwork) {
  world.set_env("LOCALAPPDATA", std::nullopt);
  ruvo::test::RecordingSink sink;
  const ruvo::test::ClosedTcpPort closed;
  // A download attempt would run into the closed port and fail with another error, so the exact
  // text below shows that the missing variable is noticed first.
  world.set_env("RUVO_TEST_FILES_BASE", "https://127.0.0.1:" + std::to_string(closed.port()));
  auto packs = commands::launch_step_runtime_locked(sink);
  ASSERT_FALSE(packs.has_value());
  EXPECT_EQ(packs.error(), "LOCALAPPDATA 없음");
}

}  // namespace
