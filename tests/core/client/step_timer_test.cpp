#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "client/step_timer.h"
#include "support/world_fixture.h"
#include "util/util.h"

namespace ruvo {
namespace {

using namespace std::chrono_literals;

class StepTimerTest : public test::WorldTest {
 protected:
  void SetUp() override {
    world.set_env("APPDATA", R"(C:\AppData)");
    world.set_env("USERPROFILE", std::nullopt);
    world.set_env("USERNAME", std::nullopt);
  }

  // The texts of the log's lines, without their time.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const std::string& line :
         util::collect_lines(world.read_file(R"(C:\AppData\RUVO Launcher\launcher.log)"))) {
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
  if (!std::regex_match(end_line, m, form)) {
    ADD_FAILURE() << "unexpected end line: " << end_line;
    return 0;
  }
  return std::stoull(m[1]);
}

TEST_F(StepTimerTest, FinishedStepLogsItsDuration) {
  auto timer = client::step_start("registry");
  EXPECT_EQ(texts(), std::vector<std::string>{"step=registry start"});
  std::this_thread::sleep_for(300ms);
  client::step_finish(std::move(timer), "ok");

  const auto lines = texts();
  ASSERT_EQ(lines.size(), 2u);
  const auto ms = duration_of(lines[1], "registry", "ok");
  EXPECT_GE(ms, 300u);
  EXPECT_LT(ms, 300u + 250u);
}

TEST_F(StepTimerTest, AbandonedStepLogsFailedOnce) {
  const auto failing_step = []() -> bool {
    auto timer = client::step_start("inject");
    std::this_thread::sleep_for(120ms);
    return false;  // early return without step_finish
  };
  EXPECT_FALSE(failing_step());
  const auto lines = texts();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "step=inject start");
  const auto ms = duration_of(lines[1], "inject", "failed");
  EXPECT_GE(ms, 120u);
  EXPECT_LT(ms, 120u + 250u);
}

TEST_F(StepTimerTest, EachTimerWritesExactlyOneEndLine) {
  {
    auto moved_from = client::step_start("wait_modules");
    auto owner = std::move(moved_from);
    client::step_finish(std::move(owner), "warning");
  }
  {
    auto first = client::step_start("compat_flags");
    auto second = client::step_start("runtime_check");
    second = std::move(first);  // the replaced runtime_check timer is abandoned here
    EXPECT_TRUE(second.step == "compat_flags");
  }
  const auto lines = texts();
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
