// The launch report's transport: attempt ids, the compact key-sorted text, the size limit
// with its trimming order, and the one-shot sender against a loopback report service.
#include "launch/report.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "launch_fixture.h"
#include "report_service.h"

namespace launch = ruvo::launch;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

class LaunchReportTest : public ruvo::test::LaunchWorldTest {
 protected:
  // Built with the fixture, before SetUp runs, so the report address is set before any test body
  // sends. As a member of the derived class it is also destroyed before the world it refers to.
  ruvo::test::ReportService service{world};

  // Counts occurrences of the needle, not lines: the search moves on by one character, so a line
  // holding it twice counts twice.
  std::size_t count_lines(std::string_view needle) const {
    const std::string text = log_text();
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
      ++n;
    return n;
  }
};

// A report whose compact text is exactly `size` bytes: `pad` carries the filler, inside
// `env` or beside it.
json sized_report(std::size_t size, bool pad_in_env) {
  json report = {
      {"attempt_id", std::string(32, 'a')},
      {"phase", "handoff"},
      {"outcome", "failed"},
      {"env", {{"os_build", "10.0.19045"}, {"foreign", {"a.asi", "b.asi"}}, {"av", {"Defender"}}}}};
  // A reference into the report, so the filler set below shows up in the later dumps.
  json& target = pad_in_env ? report["env"] : report;
  // The empty pad is added before measuring, so base already includes its key, quotes and comma.
  // Each 'x' needs no escaping and then adds exactly one byte.
  target["pad"] = "";
  const std::size_t base = report.dump().size();
  // The subtraction below is unsigned and would wrap for a size smaller than the bare report.
  EXPECT_GE(size, base);
  target["pad"] = std::string(size - base, 'x');
  EXPECT_EQ(report.dump().size(), size);
  return report;
}

TEST(AttemptId, IsThirtyTwoLowerHexAndFresh) {
  const std::regex hex("[0-9a-f]{32}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = launch::new_attempt_id();
    EXPECT_TRUE(std::regex_match(id, hex)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

// Trimming goes in stages and stops at the first one that fits. Emptying both lists frees 25 bytes
// here (15 in foreign, 10 in av), so one byte over ends 24 under the limit. At 500 over it still
// leaves 475 too many: emptying env helps if the filler is inside it, but with the filler beside
// env the whole env holds just 69 bytes and the report is given up.
TEST(FitReport, TrimsForeignAndAvFirstThenEnvAndNeverTheLaunchFacts) {
  struct Case {
    const char* name;
    std::size_t size;
    bool pad_in_env;
    enum { Unchanged, ListsEmptied, EnvEmptied, Dropped } expect;
  } cases[] = {
      {"at the limit", launch::REPORT_LIMIT, false, Case::Unchanged},
      {"one byte over", launch::REPORT_LIMIT + 1, false, Case::ListsEmptied},
      {"env too big even without lists", launch::REPORT_LIMIT + 500, true, Case::EnvEmptied},
      {"launch facts too big", launch::REPORT_LIMIT + 500, false, Case::Dropped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json report = sized_report(c.size, c.pad_in_env);
    const auto fitted = launch::fit_report(report);
    if (c.expect == Case::Dropped) {
      EXPECT_FALSE(fitted.has_value());
      continue;
    }
    ASSERT_TRUE(fitted.has_value());
    EXPECT_LE(fitted->size(), launch::REPORT_LIMIT);
    json expected = report;
    if (c.expect == Case::ListsEmptied) {
      expected["env"]["foreign"] = json::array();
      expected["env"]["av"] = json::array();
    } else if (c.expect == Case::EnvEmptied) {
      expected["env"] = json::object();
    }
    // Comparing the whole text also shows that the fields outside the trimmed part are unchanged.
    EXPECT_EQ(*fitted, expected.dump());
  }
}

TEST(FitReport, WritesKeysInByteOrderCompactAtEveryDepth) {
  json report;
  report["phase"] = "end";
  report["Zeta"] = 1;
  report["attempt_id"] = "0f";
  report["\xEC\x9D\xB4\xEB\xA6\x84"] = "이름";
  report["env"] = {{"vulkan", "ok"}, {"acp", 949}, {"av", json::array()}};
  report["client_stats"] = {{"b", {{"y", 2}, {"x", 1}}}, {"a", true}};
  const auto text = launch::fit_report(report);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(
      *text,
      "{\"Zeta\":1,\"attempt_id\":\"0f\",\"client_stats\":{\"a\":true,\"b\":{\"x\":1,\"y\":2}},"
      "\"env\":{\"acp\":949,\"av\":[],\"vulkan\":\"ok\"},\"phase\":\"end\","
      "\"\xEC\x9D\xB4\xEB\xA6\x84\":\"이름\"}");
}

TEST_F(LaunchReportTest, SendPostsTheCompactTextOnceWithTheServiceHeaders) {
  const json report = {{"phase", "handoff"}, {"attempt_id", "ab"}, {"env", {{"b", 1}, {"a", 2}}}};
  launch::send_report(report);
  // The post runs apart from the caller, so the test must wait for its arrival before it looks at
  // the request.
  const auto requests = service.wait_for(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/launch");
  EXPECT_EQ(requests[0].header("X-RUVO-Launcher"), "1");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"attempt_id":"ab","env":{"a":2,"b":1},"phase":"handoff"})");
}

TEST_F(LaunchReportTest, TooLargeReportIsLoggedAndNeverPosted) {
  json report = sized_report(launch::REPORT_LIMIT + 10, false);
  // At 10 bytes over, emptying the lists would be enough and the report would be sent. This block
  // sits outside env and fills the limit by itself, so no trimming stage can help.
  report["client_stats"] = {{"huge", std::string(launch::REPORT_LIMIT, 'c')}};
  launch::send_report(report);
  // Read without waiting: the size check and its log line must be done before send_report returns.
  EXPECT_EQ(count_lines(launch::TOO_LARGE_LINE), 1u);
  // A report that fits, sent afterwards, is the only one the service sees.
  launch::send_report(json{{"phase", "after"}});
  const auto requests = service.wait_for(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, R"({"phase":"after"})");
}

TEST_F(LaunchReportTest, SenderLogsAFailedPostOnceAndKeepsNothing) {
  struct Case {
    int status;
    const char* line;  // nullptr: nothing logged
  } cases[] = {
      {204, nullptr},
      {200, nullptr},
      {426, "launch report send failed: launcher_too_old"},
      {500, "launch report send failed: HTTP 500 for join API"},
  };
  const std::string settings = world.native(R"(C:\Users\p\AppData\Roaming\RUVO Launcher)");
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    service.answer(c.status);
    // The log is kept across rows, so a row that expects silence compares with the count taken
    // before its own send.
    const std::size_t failures = count_lines("launch report send failed");
    // Called directly, the sender does its work on this thread. That is why the request and the
    // log line can be checked right after it without waiting.
    launch::send_report_thread(R"({"phase":"handoff"})");
    EXPECT_EQ(service.arrived().size(), ++sent) << "one POST, no retry";
    if (c.line) {
      EXPECT_EQ(count_lines(c.line), 1u);
    } else {
      EXPECT_EQ(count_lines("launch report send failed"), failures);
    }
  }
  // Nothing but the log is written: no queue of unsent reports.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(settings))
    names.insert(entry.path().filename());
  EXPECT_EQ(names, std::set<std::string>{"launcher.log"});
}

// The report's own 5 s time-out is the request's (ReportTest in the HTTP tests); here the
// test build's shorter one shows what follows it.
TEST_F(LaunchReportTest, SlowServiceTimesOutWithoutRetryWhileTheCallerGoesOn) {
  world.set_env("RUVO_TEST_LAUNCH_REPORT_TIMEOUT_MS", "1000");
  // The service records a request before it holds the answer, so wait_for(1) below still succeeds
  // while the sender is left waiting.
  service.hold();
  const auto before = std::chrono::steady_clock::now();
  launch::send_report(json{{"phase", "handoff"}});
  // The bound equals the sender's time-out of 1000 ms, so a send_report that waited for the answer
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "send_report returns at once";
  ASSERT_EQ(service.wait_for(1).size(), 1u);
  ASSERT_TRUE(
      ruvo::test::wait_until([&] { return count_lines("launch report send failed") == 1; }, 30s));
  const auto waited = std::chrono::steady_clock::now() - before;
  // A failure logged sooner would have come from something other than the time-out, such as a
  // refused connection.
  EXPECT_GE(waited, 1s);
  service.release();
  EXPECT_EQ(service.arrived().size(), 1u);
}

}  // namespace
