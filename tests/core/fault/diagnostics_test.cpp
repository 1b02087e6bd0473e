/*
 * Runs the launcher's connection checks against loopback sockets and fixed probe results,
 * comparing the returned verdict and the log line each one writes. The fixture settles where the
 * log lands, and take_log reads and empties it, so it must be called after each check for the next
 * one to see a single line. The last test needs neither and covers quoting and the JSON form.
 */
#include "fault/diagnostics.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/closed_port.h"
#include "support/lookup_counter.h"
#include "support/udp_query_server.h"
#include "support/world_fixture.h"
#include "util/util.h"

namespace ruvo::fault {
namespace {

using namespace std::chrono_literals;

// Must lie under the APPDATA value set in SetUp; if the two part, take_log no longer reads the
// file the checks write.
constexpr const char* LOG_FILE = R"(C:\Users\p\AppData\Roaming\RUVO Launcher\launcher.log)";

class DiagnosticsTest : public test::WorldTest {
 protected:
  void SetUp() override {
    world.set_env("APPDATA", R"(C:\Users\p\AppData\Roaming)");
    // The log's scrub would replace these in the lines compared below.
    world.set_env("USERNAME", std::nullopt);
    world.set_env("USERPROFILE", std::nullopt);
  }
  // The log lines written so far, without their time stamps; the log is emptied.
  std::vector<std::string> take_log() {
    std::vector<std::string> out;
    for (const std::string& line : util::collect_lines(world.read_file(LOG_FILE))) {
      // The stamp ends at the first blank, so it must not hold one itself; a line without a blank
      // is kept whole.
      const auto space = line.find(' ');
      out.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    world.write_file(LOG_FILE, "");
    return out;
  }
};

TEST_F(DiagnosticsTest, DnsResolvesOrFailsWithItsAdvice) {
  struct Case {
    std::string host;
    CheckStatus status;
    std::string log;  // a regular expression for the one line
  };
  // Numeric hosts stand for themselves, so the first two rows need no name service. The failure
  // pattern leaves room between the message's first sentence and the code.
  const Case cases[] = {
      {"127.0.0.1", CheckStatus::ok, R"(diagnostics dns 127\.0\.0\.1 = 127\.0\.0\.1)"},
      {"::1", CheckStatus::ok, R"(diagnostics dns ::1 = ::1)"},
      {test::UNRESOLVABLE_HOST, CheckStatus::fail,
       "diagnostics dns " + test::UNRESOLVABLE_HOST + R"(: No such host is known\..* \(os error 11001\))"},
  };
  for (const Case& c : cases) {
    const DiagCheck check = check_dns(c.host);
    const std::string advice = c.status == CheckStatus::ok ? "" : std::string(DNS_ADVICE);
    // The detail stays empty on failure as well: the resolver's message goes to the log, and the
    // check carries just the advice.
    EXPECT_EQ(check, (DiagCheck{"dns", "주소 찾기", c.status, "", advice})) << c.host;
    const auto lines = take_log();
    ASSERT_EQ(lines.size(), 1u) << c.host;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(c.log))) << lines[0];
  }
}

TEST_F(DiagnosticsTest, GameServerAnswerGivesTheRoundTripAndSilenceFails) {
  test::SampQueryServer server;
  const DiagCheck up = check_game_server("127.0.0.1", server.port());
  EXPECT_EQ(up.status, CheckStatus::ok);
  // The time varies from run to run, so just its form is checked, here and in the log line.
  EXPECT_TRUE(std::regex_match(up.detail, std::regex("응답 [0-9]+ms"))) << up.detail;
  EXPECT_EQ(up.advice, "");
  EXPECT_EQ(server.received().size(), 1u);
  auto lines = take_log();
  ASSERT_EQ(lines.size(), 1u);
  const std::string port = std::to_string(server.port());
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("diagnostics game 127\\.0\\.0\\.1:" + port +
                                                    " online=true rtt=[0-9]+ms")))
      << lines[0];

  const test::ClosedUdpPort nobody;
  const std::uint16_t closed = nobody.port();
  // Nothing varies without an answer, so the whole check is compared, and the log line below has a
  // fixed 0ms.
  EXPECT_EQ(
      check_game_server("127.0.0.1", closed),
      (DiagCheck{"game", "게임 서버", CheckStatus::fail, "응답 없음", std::string(GAME_ADVICE)}));
  lines = take_log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "diagnostics game 127.0.0.1:" + std::to_string(closed) + " online=false rtt=0ms");
}

TEST_F(DiagnosticsTest, BrowserChannelVerdicts) {
  test::SampQueryServer answering;
  answering.set_reply([](std::string_view) { return std::optional<std::string>("\x01"); });
  test::SampQueryServer silent;
  silent.set_silent(true);
  const test::ClosedUdpPort nobody;
  const std::uint16_t closed = nobody.port();
  struct Case {
    std::string host;
    std::uint16_t port;
    DiagCheck check;
    std::string log;
  };
  // Silence over UDP does not prove that a port is closed, so a timeout gives neutral without
  // advice, where a refusal gives fail.
  const DiagCheck unsure{"cef", "화면 통신", CheckStatus::neutral, std::string(CEF_UNSURE_DETAIL),
                         ""};
  // The x in some raw string marks is needed because the text itself holds a parenthesis followed
  // by a quote, as after 10054, which would end a plain raw string early. On Windows, error 10054
  // on a UDP socket tells that an earlier datagram met a closed port. The ::1 row fails for want
  // of an IPv4 address and so has its own detail and advice.
  const Case cases[] = {
      {"127.0.0.1", answering.port(), {"cef", "화면 통신", CheckStatus::ok, "", ""}, "Ok(())"},
      {"127.0.0.1",
       closed,
       {"cef", "화면 통신", CheckStatus::fail, "닫혀 있음", std::string(CEF_CLOSED_ADVICE)},
       R"x(Err("An existing connection was forcibly closed by the remote host. (os error 10054)"))x"},
      {"::1",
       closed,
       {"cef", "화면 통신", CheckStatus::fail, "확인할 수 없습니다",
        std::string(CEF_NO_IPV4_ADVICE)},
       R"(Err("no ipv4"))"},
      // A name that cannot be looked up at all has no address to probe: the channel fails,
      // with the dns check's advice, whatever the resolver said.
      {test::UNRESOLVABLE_HOST, 7779, {"cef", "화면 통신", CheckStatus::fail, "", std::string(DNS_ADVICE)}, ""},
      {"127.0.0.1", silent.port(), unsure,
       R"x(Err("A connection attempt failed because the connected party did not properly respond after a period of time, or established connection failed because connected host has failed to respond. (os error 10060)"))x"},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(check_cef_port(c.host, c.port), c.check) << c.host << ":" << c.port;
    // The check must give a silent server at least 1.5 seconds before it reports unsure. There is
    // no upper bound, so a slow machine does not fail the test.
    if (c.port == silent.port()) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
    }
    const auto lines = take_log();
    ASSERT_EQ(lines.size(), 1u);
    const std::string head = "diagnostics cef " + c.host + ":" + std::to_string(c.port) + ": ";
    EXPECT_TRUE(lines[0].starts_with(head)) << lines[0];
    // An empty text marks the row whose resolver message may vary; its line is held to the head
    // alone.
    if (!c.log.empty()) {
      EXPECT_EQ(lines[0].substr(head.size()), c.log);
    }
  }
  // The probe is the five-byte datagram, once.
  EXPECT_EQ(answering.received(), std::vector<std::string>{std::string(CEF_PROBE)});
  // The length 5 is needed because the first byte is zero: without it the string would end there
  // and be empty.
  EXPECT_EQ(CEF_PROBE, std::string("\x00\xFF\xFF\xFF\xFF", 5));
  EXPECT_EQ(silent.received().size(), 1u);
}

TEST_F(DiagnosticsTest, FileServerIsOkOnlyForSuccessStatuses) {
  struct Case {
    std::variant<std::uint16_t, std::string> probe;
    CheckStatus status;
    std::string log;
  };
  // The rows sit on both sides of each limit: 199 fails and 200 passes, 299 passes and 300 fails.
  // An error text in place of a status fails as well.
  const Case cases[] = {
      {std::uint16_t{200}, CheckStatus::ok, "Ok(200)"},
      {std::uint16_t{204}, CheckStatus::ok, "Ok(204)"},
      {std::uint16_t{299}, CheckStatus::ok, "Ok(299)"},
      {std::uint16_t{199}, CheckStatus::fail, "Ok(199)"},
      {std::uint16_t{300}, CheckStatus::fail, "Ok(300)"},
      {std::uint16_t{404}, CheckStatus::fail, "Ok(404)"},
      {std::uint16_t{503}, CheckStatus::fail, "Ok(503)"},
      {std::string("시간 초과"), CheckStatus::fail, R"(Err("시간 초과"))"},
  };
  for (const Case& c : cases) {
    const std::string advice = c.status == CheckStatus::ok ? "" : std::string(CDN_ADVICE);
    EXPECT_EQ(check_file_server("files.example", c.probe),
              (DiagCheck{"cdn", "파일 서버", c.status, "", advice}))
        << c.log;
    EXPECT_EQ(take_log(), std::vector<std::string>{"diagnostics cdn files.example: " + c.log});
  }
}

TEST(DiagnosticsText, DebugQuotingAndJsonForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain 한글", R"("plain 한글")"},
      {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0bell\x07", 9), R"("nul\0bell\u{7}")"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(util::debug_quoted(text), quoted);

  const DiagCheck check{"cef", "화면 통신", CheckStatus::neutral, "d", "a"};
  EXPECT_EQ(to_json(check).dump(),
            R"({"id":"cef","label":"화면 통신","status":"neutral","detail":"d","advice":"a"})");
  const std::pair<CheckStatus, std::string_view> words[] = {{CheckStatus::ok, "ok"},
                                                            {CheckStatus::fail, "fail"},
                                                            {CheckStatus::unknown, "unknown"},
                                                            {CheckStatus::neutral, "neutral"}};
  // Includes unknown, a status that no case above expects.
  for (const auto& [status, word] : words) EXPECT_EQ(to_string(status), word);
}

}  // namespace
}  // namespace ruvo::fault
