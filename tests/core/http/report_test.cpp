// Requests to the report service against a loopback sink.
#include <gtest/gtest.h>

#include <future>

#include "http_fixture.h"

namespace ruvo {
namespace {

using fault::FaultTag;
using test::fault_of;
using test::HttpServer;
using test::Reply;

// A loopback server stands in for the report service, and the functions under test find it through
// the environment variable.
class ReportTest : public test::HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    // Must follow the base set-up, which clears this same variable.
    world.set_env("RUVO_TEST_REPORT_BASE", sink.base_url());
  }
  HttpServer sink;
};

TEST_F(ReportTest, TestBaseIsTakenForLoopbackOnly) {
  auto urls = http::report_urls();
  ASSERT_TRUE(urls.has_value());
  EXPECT_EQ(urls->launch, sink.base_url() + "/api/launch");
  EXPECT_EQ(urls->crash, sink.base_url() + "/api/crash");
  EXPECT_EQ(urls->logs, sink.base_url() + "/v1/logs");
  // The variable is read anew on each call, so changing it here takes effect at once. A value that
  // is not accepted causes no error; the built-in address is used instead. Besides outside hosts
  // this covers the name "localhost", a base with a path and a scheme other than HTTP or HTTPS.
  for (const char* refused :
       {"https://report.example.test", "https://10.0.0.1:443", "https://localhost:1",
        "https://127.0.0.1:1/path", "ftp://127.0.0.1"}) {
    world.set_env("RUVO_TEST_REPORT_BASE", refused);
    auto built_in = http::report_urls();
    ASSERT_TRUE(built_in.has_value());
    EXPECT_TRUE(built_in->launch.starts_with("https://report.")) << refused;
  }
}

TEST_F(ReportTest, LaunchReportPostsJsonAndJudgesTheStatus) {
  // Any status but 426 gives a fault carrying that number; 426 becomes the fixed text
  // "launcher_too_old" with the fault Other. The body is not looked at in either outcome.
  struct Case {
    int status;
    std::string text;  // empty: success
    fault::DownloadFaultKind fault;
  } cases[] = {
      {204, "", {}},
      {200, "", {}},
      {426, "launcher_too_old", fault::kind(FaultTag::Other)},
      {500, "HTTP 500 for join API", fault::http(500)},
      {404, "HTTP 404 for join API", fault::http(404)},
  };
  for (const auto& c : cases) {
    sink.serve("/api/launch", Reply{.status = c.status, .body = "ignored"});
    auto sent = http::post_launch_report(R"({"ok":true})");
    if (c.text.empty()) {
      EXPECT_TRUE(sent.has_value()) << c.status << ": " << sent.error().text();
    } else {
      ASSERT_FALSE(sent.has_value()) << c.status;
      EXPECT_EQ(sent.error().text(), c.text);
      EXPECT_EQ(fault_of(sent.error()), c.fault) << c.status;
      // The caller recognises an outdated launcher by the error text alone, so the text must match
      // for 426 and for no other status in the table.
      EXPECT_EQ(commands::is_launcher_too_old(sent.error().text()), c.status == 426);
    }
  }
  const auto requests = sink.requests();
  // Five cases, five requests: a 500 is not tried again.
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/launch");
  EXPECT_EQ(requests[0].header("X-RUVO-Launcher"), "1");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"ok":true})");
}

TEST_F(ReportTest, LogUploadSendsItsHeadersInOrderAndSanitisesTheName) {
  // Plain HTTP, so the sink sees the header bytes exactly as they travelled.
  HttpServer plain(HttpServer::Tls::Off);
  world.set_env("RUVO_TEST_REPORT_BASE", plain.base_url());
  plain.serve("/v1/logs", Reply{.body = R"({"receipt":"R-1234"})"});
  constexpr char ZIP[] = "PK\x03\x04\0\0binary";
  // The length is given explicitly because the data holds NUL bytes. Built from the bare pointer,
  // the string would end after the first four of its 12 bytes; the 1 taken off is the literal's
  // own terminator.
  const std::string zip(ZIP, sizeof ZIP - 1);
  // The \0 written at the end is part of the name and must survive as %00, so here too only the
  // terminator is cut off.
  constexpr char NAME[] = "김\r\nX-Evil: 1\0";
  auto receipt =
      http::upload_logs(zip, std::string_view(NAME, sizeof NAME - 1), "0.1.32", "samp 0.3.7");
  ASSERT_TRUE(receipt.has_value()) << receipt.error().text();
  EXPECT_EQ(*receipt, "R-1234");

  const auto requests = plain.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.target, "/v1/logs");
  EXPECT_EQ(r.body, zip);
  // The name travels as escaped UTF-8: 김 is the bytes EA B9 80, the line break becomes %0D%0A and
  // the space %20, while the colon stays. With the line break escaped, the rest of the name cannot
  // become a header of its own.
  EXPECT_EQ(r.header("X-RUVO-Name"), "%EA%B9%80%0D%0AX-Evil:%201%00");
  EXPECT_FALSE(r.header("X-Evil").has_value());
  EXPECT_EQ(r.header("X-RUVO-Launcher-Version"), "0.1.32");
  EXPECT_EQ(r.header("X-RUVO-Client"), "samp%200.3.7");
  EXPECT_EQ(r.header("Content-Type"), "application/zip");
  std::vector<std::string> ours;
  // Picks out the launcher's own headers and skips those the transport adds, keeping the order in
  // which they arrived.
  for (const auto& [name, value] : r.headers) {
    if (name.starts_with("X-RUVO-") || name == "Content-Type") ours.push_back(name);
  }
  EXPECT_EQ(ours,
            (std::vector<std::string>{"X-RUVO-Launcher", "X-RUVO-Name", "X-RUVO-Launcher-Version",
                                      "X-RUVO-Client", "Content-Type"}));
}

// The status is judged before the body, so a 500 fails even with a receipt in it. After that, only
// a string under "receipt" in an object counts; a number, a missing key and an array all give the
// same message.
TEST_F(ReportTest, LogUploadAnswers) {
  struct Case {
    Reply reply;
    std::optional<std::string> receipt;
    std::string text;
  } cases[] = {
      {Reply{.body = R"({"receipt":""})"}, "", ""},
      {Reply{.body = R"({"receipt":5})"}, std::nullopt, "응답에 접수 번호가 없습니다"},
      {Reply{.body = "{}"}, std::nullopt, "응답에 접수 번호가 없습니다"},
      {Reply{.body = R"(["receipt"])"}, std::nullopt, "응답에 접수 번호가 없습니다"},
      {Reply{.status = 426}, std::nullopt, "launcher_too_old"},
      {Reply{.status = 500, .body = R"({"receipt":"x"})"}, std::nullopt, "HTTP 500 for join API"},
  };
  for (const auto& c : cases) {
    sink.serve("/v1/logs", c.reply);
    auto got = http::upload_logs("zip", "name", "0.1.32", "client");
    // Tests whether a receipt is expected, not whether it has text: the first case expects success
    // with an empty one.
    if (c.receipt) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(*got, *c.receipt);
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().text(), c.text);
    }
  }
  sink.serve("/v1/logs", Reply{.body = "not json"});
  auto broken = http::upload_logs("zip", "name", "0.1.32", "client");
  ASSERT_FALSE(broken.has_value());
  // The parser's message varies with the input, so only a part of it is checked. The error carries
  // no network fault, because the exchange itself went well.
  EXPECT_NE(broken.error().text().find("parse error"), std::string::npos) << broken.error().text();
  EXPECT_FALSE(broken.error().net.has_value());
}

TEST_F(ReportTest, SlowServiceTimesOutTheLaunchReportButNotTheUpload) {
  // Six seconds lie just beyond the launch report's limit of 5 s but within the upload's, so the
  // same delay fails one and not the other.
  sink.serve("/api/launch", Reply{.status = 204, .delay = std::chrono::seconds(6)});
  sink.serve("/v1/logs", Reply{.body = R"({"receipt":"late"})", .delay = std::chrono::seconds(6)});
  // Side by side: the two waits for the slow service overlap.
  auto launch_sent = std::async(std::launch::async, [] {
    const auto before = std::chrono::steady_clock::now();
    auto sent = http::post_launch_report("{}");
    return std::pair(std::move(sent), std::chrono::steady_clock::now() - before);
  });
  auto upload = http::upload_logs("zip", "name", "0.1.32", "client");
  // Waits for the other thread and takes over both its result and the time measured there, which
  // leaves out the upload's own waiting.
  auto [launch, waited] = launch_sent.get();
  ASSERT_FALSE(launch.has_value());
  EXPECT_EQ(fault_of(launch.error()), fault::kind(FaultTag::Timeout)) << launch.error().text();
  // The launch report gives up after 5 s.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  ASSERT_TRUE(upload.has_value()) << upload.error().text();
  EXPECT_EQ(*upload, "late");
}

}  // namespace
}  // namespace ruvo
