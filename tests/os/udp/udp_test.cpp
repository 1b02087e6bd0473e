#include "os/udp.h"

#include <gtest/gtest.h>

#include <string>

#include "support/closed_port.h"
#include "support/lookup_counter.h"
#include "support/udp_query_server.h"

namespace ruvo::os::udp {
namespace {

using namespace std::chrono_literals;

const Ipv4 LOOPBACK{127, 0, 0, 1};

TEST(UdpResolve, NumericAndNamedHostsGiveTheirAddressesAsText) {
  struct Case {
    std::string host;
    std::string first;
  };
  const Case cases[] = {{"127.0.0.1", "127.0.0.1"}, {"::1", "::1"}, {"127.1.2.3", "127.1.2.3"}};
  for (const Case& c : cases) {
    auto got = resolve(c.host, 7777);
    ASSERT_TRUE(got.has_value()) << c.host << ": " << got.error().text();
    ASSERT_FALSE(got->empty()) << c.host;
    EXPECT_EQ(address_text(got->front()), c.first) << c.host;
  }
  EXPECT_EQ(resolve_ipv4("::1", 7777), std::nullopt);
  EXPECT_EQ(resolve_ipv4("127.0.0.1", 7777), LOOPBACK);
}

TEST(UdpResolve, ATestBuildAsksTheResolverAboutLoopbackOnly) {
  // The resolver is asked about loopback names, and the counting sees it.
  const auto before = test::looked_up_names().size();
  for (const char* host : {"localhost", "127.0.0.1", "::1"}) {
    auto got = resolve(host, 7777);
    ASSERT_TRUE(got.has_value()) << host << ": " << got.error().text();
  }
  EXPECT_EQ(test::looked_up_names().size(), before + 3);

  // Anything else is refused unasked, with the resolver's error for a name nobody knows
  // (what a test that needs a failed look-up gets), naming it.
  const std::string refused[] = {"files.ruvo.example", test::UNRESOLVABLE_HOST, "10.1.2.3", "2001:db8::1",
                                 "127.1", "::ffff:127.0.0.1", "localhost.", ""};
  for (const std::string& host : refused) {
    const auto asked = test::looked_up_names();
    auto got = resolve(host, 7777);
    ASSERT_FALSE(got.has_value()) << host;
    EXPECT_EQ(got.error().code, 11001) << got.error().text();
    EXPECT_NE(got.error().text().find("(os error 11001)"), std::string::npos) << got.error().text();
    EXPECT_NE(got.error().text().find("\"" + host + "\" is not a loopback host"), std::string::npos)
        << got.error().text();
    EXPECT_EQ(test::looked_up_names(), asked) << host;
    EXPECT_EQ(resolve_ipv4(host, 7777), std::nullopt) << host;
  }
}

TEST(UdpExchange, AnswersAndFailuresAsWindowsReportsThem) {
  test::SampQueryServer server;
  server.set_reply([](std::string_view request) {
    return std::optional<std::string>("re:" + std::string(request));
  });
  auto answer = exchange(LOOPBACK, server.port(), "ping", 2000ms, 64);
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  EXPECT_EQ(answer->bytes, "re:ping");
  EXPECT_EQ(server.received(), std::vector<std::string>{"ping"});

  // A datagram longer than the buffer is an error, not a cut answer.
  server.set_reply(
      [](std::string_view) { return std::optional<std::string>(std::string(65, 'x')); });
  auto longer = exchange(LOOPBACK, server.port(), "ping", 2000ms, 64);
  ASSERT_FALSE(longer.has_value());
  EXPECT_EQ(longer.error().code, 10040);

  // Nobody on the port: Windows reports the ICMP answer as a reset on the receive.
  const test::ClosedUdpPort nobody;
  auto closed = exchange(LOOPBACK, nobody.port(), "ping", 2000ms, 64);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().code, 10054);
  EXPECT_EQ(closed.error().kind, ErrorKind::ConnectionReset);

  server.set_silent(true);
  const auto start = std::chrono::steady_clock::now();
  auto silent = exchange(LOOPBACK, server.port(), "ping", 100ms, 64);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().code, 10060);
  EXPECT_EQ(silent.error().kind, ErrorKind::TimedOut);
}

}  // namespace
}  // namespace ruvo::os::udp
