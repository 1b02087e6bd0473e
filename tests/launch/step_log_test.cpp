/*
 * Drives the step log with a clock moved by hand and reads back the lines it leaves in the
 * launcher log. One step is open at a time: moving on closes it with an outcome and a duration,
 * then starts the next, while close ends the last one and returns its name and failure code. A
 * code belongs to the open step and is dropped when the step changes. Once poisoned, the log
 * writes nothing more.
 */
#include <regex>

#include <gtest/gtest.h>

#include "launch/step_log.h"
#include "launch_fixture.h"

namespace launch = ruvo::launch;
using namespace std::chrono_literals;

namespace {

class StepLogTest : public ruvo::test::LaunchWorldTest {
 protected:
  // The clock's lambda reads this member through the fixture, so adding to it moves time for a log
  // that already exists.
  launch::Clock::time_point now{};
  std::function<launch::Clock::time_point()> clock() {
    return [this] { return now; };
  }
  // The log's lines after the fixture's own, each without its time stamp.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    const std::string text = log_text();
    std::size_t at = 0;
    while (at < text.size()) {
      const auto end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      // Cuts after the first space, which ends the time stamp. Without a space, npos + 1 wraps to
      // 0 and the line stays whole.
      out.push_back(line.substr(line.find(' ') + 1));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  }
};

// Durations are cut, not rounded: 1999.6 ms is logged as 1999 and 900 us as 0. The first step has
// no start line, since creating the log writes none. early_code is gone once manifest opens, and
// close returns only the code set on install.
TEST_F(StepLogTest, StepsCloseWithTruncatedMillisecondsAndCodesResetOnEveryChange) {
  launch::SharedStepLog log("folders", clock());
  now += 1999600us;  // 1.9996 s
  launch::step_to(log, "gta_dir", "ok");
  now += 900us;  // under a millisecond
  launch::step_fail_at(log, "gta_dir", "early_code");  // the open step: writes nothing
  launch::step_to(log, "manifest", "warning");
  now += 5ms;
  launch::step_fail_at(log, "install", "dl_timeout");  // another step: "ok" closes the open one
  now += 7ms;
  EXPECT_EQ(log.close("failed"), (launch::BookedStep{"install", "dl_timeout"}));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "step=folders end duration_ms=1999 outcome=ok",
                         "step=gta_dir start",
                         "step=gta_dir end duration_ms=0 outcome=warning",
                         "step=manifest start",
                         "step=manifest end duration_ms=5 outcome=ok",
                         "step=install start",
                         "step=install end duration_ms=7 outcome=failed",
                     }));

  launch::SharedStepLog later("folders", clock());
  launch::step_fail_at(later, "folders", "x");
  launch::step_to(later, "gta_dir", "ok");
  EXPECT_EQ(later.close("failed"), (launch::BookedStep{"gta_dir", ""})) << "a code never reaches a later step";
}

TEST_F(StepLogTest, APoisonedLogIsSilentAndReportsFolders) {
  launch::SharedStepLog log("folders", clock());
  launch::step_to(log, "manifest", "ok");
  log.poison();
  const std::size_t before = lines().size();
  launch::step_to(log, "preflight", "ok");
  launch::step_fail_at(log, "install", "dl_http_5xx");
  // Neither manifest, open when the log was poisoned, nor the later install failure is reported;
  // the result falls back to folders with no code.
  EXPECT_EQ(log.close("failed"), (launch::BookedStep{"folders", ""}));
  EXPECT_EQ(lines().size(), before);
}

TEST(StepLogDuration, NegativeDurationsCountAsZero) {
  // The result is unsigned, so a clock that steps back must be clamped to 0 or it would turn into
  // a huge number.
  EXPECT_EQ(launch::duration_ms(-5ms), 0u);
  EXPECT_EQ(launch::duration_ms(2999999us), 2999u);
}

}  // namespace
