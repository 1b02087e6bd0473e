#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "env/env.h"
#include "support/standin.h"
#include "support/world_fixture.h"
#include "util/util.h"

namespace ruvo::env {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::string_view APPDATA = R"(C:\Users\p\AppData\Roaming)";
constexpr std::string_view CHILD_LOG = R"(C:\Users\p\AppData\Roaming\RUVO Launcher\launcher.log)";

class ChildTest : public test::WorldTest {
 protected:
  // The launcher log is read from under this APPDATA, so it must be set before a child is run.
  void SetUp() override {
    world.set_env("APPDATA", std::string(APPDATA));
    world.set_env("XDG_CONFIG_HOME", std::nullopt);
  }
  std::string log_text() const { return world.read_file(CHILD_LOG); }
  // The launcher log's lines without their time stamps.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    for (const std::string& line : util::collect_lines(log_text())) {
      // The stamp holds no blank, so the text up to the first blank is cut; a line without one
      // stays whole.
      const auto blank = line.find(' ');
      out.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    }
    return out;
  }
};

Command shell(std::string script) { return {"/bin/sh", {"-c", std::move(script)}}; }

// Each Hangul syllable takes three bytes in UTF-8, so two characters here are six bytes.
TEST(FirstChars, CountsCharactersNotBytes) {
  EXPECT_EQ(env::first_chars("가나다라", 2), "가나");
  EXPECT_EQ(env::first_chars("ab", 5), "ab");
  EXPECT_EQ(env::first_chars("a가b", 2), "a가");
}

TEST(OutputLines, CleanLinesFromRawOutput) {
  struct Case {
    std::string raw;
    std::vector<std::string> lines;
  };
  // One carriage return before a newline goes, a second one stays. A final newline adds no empty
  // line, but a lone newline is one empty line. The byte FF is not valid UTF-8 and becomes U+FFFD.
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {""}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"\xEF\xBB\xBF\xEF\xBB\xBFx\r\ny", {"x", "y"}},
      {"a\xEF\xBB\xBF\n", {"a\xEF\xBB\xBF"}},  // only leading marks go
      {"bad\xFF\n", {"bad\xEF\xBF\xBD"}},
      {"a\r\r\nb", {"a\r", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(output_lines(c.raw), c.lines) << testing::PrintToString(c.raw);
}

TEST_F(ChildTest, RunsRealChildren) {
  struct Case {
    std::string label;
    Command command;
    // nullopt means the run failed; an empty list means it ended well and printed nothing.
    std::optional<std::vector<std::string>> lines;
    std::string log_line;  // empty: no line
  };
  // In "code" the printed "partial" is thrown away because of exit code 3. "stdin" ends only if
  // the child finds its input already at an end; otherwise read would wait until the time-out.
  const std::vector<Case> cases = {
      {"bom", shell(R"(printf '\357\273\277one\r\ntwo\r\n')"), std::vector<std::string>{"one", "two"}, ""},
      {"silent", shell("exit 0"), std::vector<std::string>{}, ""},
      {"code", shell("echo partial; exit 3"), std::nullopt, "code exit: exit code: 3"},
      {"missing", {R"(C:\Windows\System32\nothing.exe)", {}}, std::nullopt, "missing spawn failed: "},
      {"stdin", shell("read line; echo \"got:$line\""), std::vector<std::string>{"got:"}, ""},
      {"stderr", shell("echo err >&2; echo out"), std::vector<std::string>{"out"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_with_timeout(c.command, 20, c.label), c.lines) << c.label;
    const auto lines = log_lines();
    // The log grows over all the cases, so a line is matched to its case by the label and the
    // blank after it.
    const bool logged = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(c.label + " "); });
    if (c.log_line.empty()) {
      EXPECT_FALSE(logged) << c.label << "\n" << log_text();
    } else {
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(c.log_line); }))
          << c.label << "\n" << log_text();
    }
  }
}

TEST_F(ChildTest, AFullPipeIsDrainedNotTimedOut) {
  // 200 KB is far more than a pipe holds: a reader that only waits would see a child that
  // never ends.
  const auto lines = run_with_timeout(shell("head -c 204800 /dev/zero | tr '\\000' a; echo; echo end"), 20, "big");
  // The first echo ends the long line of 204800 letters, the second writes "end", hence two lines.
  ASSERT_TRUE(lines.has_value()) << log_text();
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0], std::string(204800, 'a'));
  EXPECT_EQ((*lines)[1], "end");
}

TEST_F(ChildTest, AHungChildIsKilledAtItsTimeOut) {
  // The sleep is set to 120000 ms against a limit of 1 second, so ending in under 60 seconds shows
  // that the child was not left to finish.
  world.set_env("RUVO_SLEEP_MS", "120000");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_with_timeout({test::program_path("standin_sleeper"), {}}, 1, "sleepy"), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 60s) << "the child was killed, not waited for";
  EXPECT_EQ(log_lines().back(), "sleepy timed out");
}

TEST_F(ChildTest, AWideExitCodeIsWrittenInHexadecimal) {
  test::use_standin_powershell(world);
  // As an unsigned 32-bit number -1073741819 is 0xc0000005. Small codes, such as the 3 in
  // RunsRealChildren, are written in decimal.
  test::set_facts(world, {{"powershell_exit_code", -1073741819}});
  EXPECT_EQ(run_powershell("Get-Anything"), std::nullopt);
  EXPECT_EQ(log_lines().back(), "environment PowerShell exit: exit code: 0xc0000005");
}

TEST_F(ChildTest, PowerShellGetsTheQueryByFullPathAndAnswersInLines) {
  test::use_standin_powershell(world);
  // The literal is split before "A" because a hex escape would otherwise take the A as a further
  // digit.
  test::set_facts(world, {{"powershell_answers", json::array({json{{"match", "Win32_Thing"}, {"stdout", "\xEF\xBB\xBF" "A\r\nB\r\n"}}})}});
  EXPECT_EQ(run_powershell("Get-CimInstance Win32_Thing"), (std::vector<std::string>{"A", "B"}));
  std::ifstream in(world.root() + "/powershell.log.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(json::parse(line)["argv"], json({"-NoProfile", "-NonInteractive", "-Command",
                                            "[Console]::OutputEncoding=[Text.Encoding]::UTF8; Get-CimInstance Win32_Thing"}));
  // The program started is the system folder's: a powershell.exe elsewhere is never used.
  EXPECT_EQ(powershell_path(), R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)");
}

}  // namespace
}  // namespace ruvo::env
