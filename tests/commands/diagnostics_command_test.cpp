// run_diagnostics through the dispatcher against loopback servers: a HTTPS file server, the
// UDP game server and a UDP responder on the game port + 2.
#include <gtest/gtest.h>

#include "commands/diagnostics.h"
#include "main_screen_fixture.h"
#include "support/closed_port.h"

namespace ruvo::test {
namespace {

using fault::CheckStatus;

// Places three loopback servers behind one call of run_diagnostics. Tests break one of them at a
// time and check that just its record turns to fail.
class DiagnosticsCommandTest : public MainScreenTest {
 protected:
  void SetUp() override {
    MainScreenTest::SetUp();
    // A game server whose port + 2 is free for the browser channel's responder.
    for (int attempt = 0; attempt < 50 && !channel; ++attempt) {
      // Each attempt takes a new server and so a new port; the loop ends once the responder could
      // be opened two ports above it.
      server = std::make_unique<SampQueryServer>();
      // 65533 is the highest usable game port, since 65533 + 2 = 65535. From 65534 on the sum no
      // longer fits into 16 bits and would wrap round to 0.
      if (server->port() < 65534)
        channel = SampQueryServer::at(static_cast<std::uint16_t>(server->port() + 2));
    }
    ASSERT_TRUE(channel);
    // Answers whatever arrives with a single byte, which is enough for the command to report the
    // channel as ok.
    channel->set_reply([](std::string_view) { return std::optional<std::string>("\x01"); });
    // Passes on the game port alone; the command works out the channel's port itself by adding 2.
    world.set_env("RUVO_TEST_PLAY_PORT", std::to_string(server->port()));
    files.serve("/client/manifest.json", Reply{.status = 200});
  }

  // The answer as records; fails the test when it is not exactly four in the fixed order.
  std::vector<nlohmann::ordered_json> run() {
    const Answer answer = call("run_diagnostics");
    EXPECT_TRUE(answer.ok) << answer;
    // An error text is not JSON and would make parse throw. The empty list is then caught by the
    // caller's check for four records.
    if (!answer.ok) return {};
    // ordered_json keeps the members as they were sent. The plain json type sorts its keys, which
    // would hide a wrong order from the check below.
    const auto list = nlohmann::ordered_json::parse(answer.text);
    std::vector<nlohmann::ordered_json> out(list.begin(), list.end());
    std::vector<std::string> ids;
    for (const auto& item : out) {
      ids.push_back(item.at("id"));
      std::vector<std::string> keys;
      for (const auto& [key, value] : item.items()) keys.push_back(key);
      EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "status", "detail", "advice"}));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"dns", "game", "cef", "cdn"}));
    return out;
  }
  static std::vector<std::string> statuses(const std::vector<nlohmann::ordered_json>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.at("status"));
    return out;
  }
  // Returns the first matching line from the prefix on, without what stands before it and without
  // the newline, or an empty string if there is none. A test with several runs must empty the log
  // in between, or it reads the first run's line again.
  std::string cdn_log_line() const {
    const std::string text = log_text();
    const auto at = text.find("diagnostics cdn ");
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
  }

  // Held by pointer so that SetUp can retry with new ports and a test can close the channel with
  // reset.
  std::unique_ptr<SampQueryServer> server;
  std::unique_ptr<SampQueryServer> channel;
};

TEST_F(DiagnosticsCommandTest, AllReachableGivesFourOkRecords) {
  const auto records = run();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(statuses(records), (std::vector<std::string>{"ok", "ok", "ok", "ok"}));
  EXPECT_EQ(records[0].dump(),
            R"({"id":"dns","label":"주소 찾기","status":"ok","detail":"","advice":""})");
  // The rest of the detail varies from run to run, so its beginning is all that is compared.
  EXPECT_TRUE(records[1].at("detail").get<std::string>().starts_with("응답 ")) << records[1];
  EXPECT_EQ(records[2].dump(),
            R"({"id":"cef","label":"화면 통신","status":"ok","detail":"","advice":""})");
  EXPECT_EQ(records[3].dump(),
            R"({"id":"cdn","label":"파일 서버","status":"ok","detail":"","advice":""})");

  const auto requests = files.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The probe asks with HEAD, so the manifest's body is not transferred.
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[0].target, "/client/manifest.json");
  EXPECT_EQ(server->received().size(), 1u);
  // The length is given explicitly because the datagram starts with a NUL; built from the literal
  // alone, the string would be empty.
  EXPECT_EQ(channel->received(), std::vector<std::string>{std::string("\x00\xFF\xFF\xFF\xFF", 5)});
  const std::string host = "127.0.0.1:" + std::to_string(files.port());
  EXPECT_EQ(cdn_log_line(), "diagnostics cdn " + host + ": Ok(200)");
}

TEST_F(DiagnosticsCommandTest, FileServerFailuresFailOnlyTheCdnRecord) {
  // Serves the manifest with 200, so the certificate is the one thing that can make this case
  // fail.
  HttpServer untrusted(HttpServer::Tls::Untrusted);
  untrusted.serve("/client/manifest.json", Reply{.status = 200});
  const ClosedTcpPort closed;
  struct Case {
    std::string what;
    // The base chooses the server that is probed. The status below is set on files and so matters
    // in the first case alone; the other two bases lead elsewhere.
    std::string base;
    int status;          // the file server's answer
    std::string result;  // in the cdn log line
  };
  const Case cases[] = {
      {"HEAD 404", files.base_url(), 404, "Ok(404)"},
      {"closed port", "https://127.0.0.1:" + std::to_string(closed.port()), 200,
       R"(Err("연결 실패"))"},
      {"untrusted certificate", untrusted.base_url(), 200, R"(Err("보안 연결 실패"))"},
  };
  for (const Case& c : cases) {
    // cdn_log_line reads the first match, so the previous case's line has to go.
    world.write_file(LAUNCHER_LOG, "");
    world.set_env("RUVO_TEST_FILES_BASE", c.base);
    files.serve("/client/manifest.json", Reply{.status = c.status});
    const auto records = run();
    ASSERT_EQ(records.size(), 4u) << c.what;
    EXPECT_EQ(statuses(records), (std::vector<std::string>{"ok", "ok", "ok", "fail"})) << c.what;
    // All three causes give the page the same record with an empty detail; what went wrong can be
    // told from the log line alone.
    EXPECT_EQ(records[3].dump(), nlohmann::ordered_json({{"id", "cdn"},
                                                         {"label", "파일 서버"},
                                                         {"status", "fail"},
                                                         {"detail", ""},
                                                         {"advice", fault::CDN_ADVICE}})
                                     .dump())
        << c.what;
    const std::string host = c.base.substr(std::string_view("https://").size());
    // The log tells an HTTP answer from a failed request: a 404 is logged as Ok(404) although its
    // record says fail.
    EXPECT_EQ(cdn_log_line(), "diagnostics cdn " + host + ": " + c.result) << c.what;
    // A failed request also logs its raw error.
    EXPECT_EQ(log_text().find(" head ") != std::string::npos, c.status == 200) << log_text();
  }
}

TEST_F(DiagnosticsCommandTest, SilentChannelAndDownGameServer) {
  // Nobody on the game port + 2: the port is closed, not unknown.
  const std::uint16_t channel_port = channel->port();
  // The port number was read beforehand because reset destroys the server. Its port is then free
  // for ClosedUdpPort to take over.
  channel.reset();
  const ClosedUdpPort closed_channel(channel_port);
  auto records = run();
  ASSERT_EQ(records.size(), 4u);
  // The game server still answers, so a dead channel does not pull its record down.
  EXPECT_EQ(statuses(records), (std::vector<std::string>{"ok", "ok", "fail", "ok"}));
  EXPECT_EQ(records[2].at("detail"), "닫혀 있음");
  EXPECT_NE(
      log_text().find("diagnostics cef 127.0.0.1:" + std::to_string(channel_port) + ": Err(\""),
      std::string::npos)
      << log_text();

  // No game server and no file server: still four records, the failures as statuses.
  const ClosedUdpPort closed_game;
  const ClosedTcpPort closed_files;
  // Moving the game port moves the channel's port too, to closed_game + 2. The test does not
  // control that port, so records[2] is left unchecked below.
  world.set_env("RUVO_TEST_PLAY_PORT", std::to_string(closed_game.port()));
  world.set_env("RUVO_TEST_FILES_BASE", "https://127.0.0.1:" + std::to_string(closed_files.port()));
  records = run();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].at("status"), "ok");
  EXPECT_EQ(records[1].at("status"), "fail");
  EXPECT_EQ(records[1].at("detail"), "응답 없음");
  EXPECT_EQ(records[3].at("status"), "fail");
}

TEST(FileServerTarget, HostAndProbeUrlFromTheBase) {
  struct Case {
    std::string base;
    commands::FileServerTarget target;
  };
  const Case cases[] = {
      {"https://files.example", {"files.example", "https://files.example/client/manifest.json"}},
      {"https://files.example/", {"files.example", "https://files.example/client/manifest.json"}},
      {"https://files.example//", {"files.example", "https://files.example/client/manifest.json"}},
      {"http://files.example", {"files.example", "http://files.example/client/manifest.json"}},
      {"https://https://files.example",
       {"files.example", "https://https://files.example/client/manifest.json"}},
      {"https://127.0.0.1:8443/base/",
       {"127.0.0.1:8443/base", "https://127.0.0.1:8443/base/client/manifest.json"}},
  };
  for (const Case& c : cases) EXPECT_EQ(commands::file_server_target(c.base), c.target) << c.base;
}

}  // namespace
}  // namespace ruvo::test
