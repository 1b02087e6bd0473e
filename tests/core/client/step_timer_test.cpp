/*
 * Checks that each started step leaves one start line and one end line in the launcher log. The
 * tests start timers, then finish, move or abandon them, and read the log back from the temporary
 * world without its time stamps. A hand-driven clock gives exact durations where they matter;
 * elsewhere the real clock runs and only the form of the line is checked.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "client/step_timer.h"
#include "support/world_fixture.h"
#include "util/util.h"

namespace ruvo {
namespace {

using namespace std::chrono_literals;

// The tests' monotonic clock: it moves only when a test moves it.
std::chrono::steady_clock::time_point fake_now = std::chrono::steady_clock::time_point(1h);
// The address of this function is handed to step_start. The time is shared by the tests and not
// reset between them, which does no harm because only differences are logged.
std::chrono::steady_clock::time_point fake_clock() { return fake_now; }

class StepTimerTest : public test::WorldTest {
 protected:
  void SetUp() override {
    // The log is expected under this folder, and texts() reads it from there.
    world.set_env("APPDATA", R"(C:\AppData)");
    world.set_env("USERPROFILE", std::nullopt);
    world.set_env("USERNAME", std::nullopt);
  }

  // The texts of the log's lines, without their time.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const std::string& line :
         util::collect_lines(world.read_file(R"(C:\AppData\RUVO Launcher\launcher.log)"))) {
      // The first 25 characters are the time stamp. A shorter line is kept whole, so a malformed
      // one shows up in the comparison.
      out.push_back(line.size() > 25 ? line.substr(25) : line);
    }
    return out;
  }
};

std::uint64_t duration_of(const std::string& end_line, std::string_view step,
                          std::string_view outcome) {
  const std::regex form("step=" + std::string(step) + " end duration_ms=(\\d+) outcome=" +
                        std::string(outcome));
  std::smatch m;
  // The whole line has to match, so extra text before or after the fields is reported as a
  // failure.
  if (!std::regex_match(end_line, m, form)) {
    ADD_FAILURE() << "unexpected end line: " << end_line;
    return 0;
  }
  return std::stoull(m[1]);
}

TEST_F(StepTimerTest, FinishedStepLogsItsWholeMilliseconds) {
  auto timer = client::step_start("registry", &fake_clock);
  EXPECT_EQ(texts(), std::vector<std::string>{"step=registry start"});
  fake_now += 1500ms + 999us;  // rounded down
  client::step_finish(std::move(timer), "ok");
  EXPECT_EQ(texts(), (std::vector<std::string>{"step=registry start",
                                               "step=registry end duration_ms=1500 outcome=ok"}));
}

TEST_F(StepTimerTest, AbandonedStepLogsFailedOnceWithItsDuration) {
  const auto failing_step = []() -> bool {
    auto timer = client::step_start("inject", &fake_clock);
    fake_now += 120ms;
    // The start time travels with the timer, so both waits count: 120 + 7 = 127 ms. Only the new
    // owner writes when it is destroyed.
    auto moved = std::move(timer);  // the moved-from timer writes nothing
    fake_now += 7ms;
    return false;  // early return without step_finish
  };
  EXPECT_FALSE(failing_step());
  fake_now += 10s;  // time after the drop is not counted
  EXPECT_EQ(texts(), (std::vector<std::string>{"step=inject start",
                                               "step=inject end duration_ms=127 outcome=failed"}));
}

TEST_F(StepTimerTest, EachTimerWritesExactlyOneEndLine) {
  {
    auto moved_from = client::step_start("wait_modules");
    auto owner = std::move(moved_from);
    // Finishing takes over the timer, so neither name writes again at the end of the block.
    client::step_finish(std::move(owner), "warning");
  }
  {
    auto first = client::step_start("compat_flags");
    auto second = client::step_start("runtime_check");
    // The assignment must close the old step before taking over the new one, which puts the
    // runtime_check end line ahead of the one for compat_flags.
    second = std::move(first);  // the replaced runtime_check timer is abandoned here
    EXPECT_TRUE(second.step == "compat_flags");
  }
  const auto lines = texts();
  // Two lines for the first block and four for the second; a moved-from timer that still wrote
  // would add more.
  ASSERT_EQ(lines.size(), 6u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "step=wait_modules start");
  duration_of(lines[1], "wait_modules", "warning");
  EXPECT_EQ(lines[2], "step=compat_flags start");
  EXPECT_EQ(lines[3], "step=runtime_check start");
  duration_of(lines[4], "runtime_check", "failed");
  duration_of(lines[5], "compat_flags", "failed");
}

}  // namespace
}  // namespace ruvo
