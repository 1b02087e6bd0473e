// What the launcher relies on of one UDP request and its answer (the game server's query),
// run against POSIX sockets on Linux and Windows Sockets under wine: the answer, and each
// failure as its Windows Sockets error within the time-out the caller gave, never later.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "contract.h"
#include "os/udp.h"
#include "udp_peer.h"

namespace udp = ruvo::os::udp;
using namespace std::chrono_literals;
using ruvo::test::contract::UdpPeer;
using ruvo::test::contract::within;

namespace {

const udp::Ipv4 LOOPBACK{127, 0, 0, 1};
// A bound for a call that must end by itself, far above any time-out given here.
constexpr auto kHung = 60s;

TEST(UdpContract, AnAnswerComesBackWithItsBytes) {
  UdpPeer server;
  auto pending = std::async(std::launch::async, [&] {
    return udp::exchange(LOOPBACK, server.port(), "ping", 30s, 64);
  });
  const auto request = server.receive(kHung);
  ASSERT_EQ(request, "ping");
  ASSERT_TRUE(server.answer("re:ping"));
  auto answer = pending.get();
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  EXPECT_EQ(answer->bytes, "re:ping");
  EXPECT_GT(answer->rtt.count(), 0);
}

TEST(UdpContract, ADatagramLongerThanTheBufferIsAnError) {
  UdpPeer server;
  auto pending = std::async(std::launch::async, [&] {
    return udp::exchange(LOOPBACK, server.port(), "ping", 30s, 64);
  });
  ASSERT_EQ(server.receive(kHung), "ping");
  ASSERT_TRUE(server.answer(std::string(65, 'x')));
  auto answer = pending.get();
  ASSERT_FALSE(answer.has_value()) << answer->bytes;
  EXPECT_EQ(answer.error().code, 10040) << answer.error().text();
}

// A host that drops packets (down, behind a firewall): the receive ends at the time-out.
TEST(UdpContract, ASilentServerTimesOutAfterTheTimeOut) {
  for (const auto timeout : {100ms, 1000ms}) {
    UdpPeer silent;
    const auto start = std::chrono::steady_clock::now();
    auto got = within(kHung, [port = silent.port(), timeout] {
      return udp::exchange(LOOPBACK, port, "ping", timeout, 64);
    });
    ASSERT_TRUE(got.has_value()) << "no end after " << kHung.count() << " s with a time-out of "
                                 << timeout.count() << " ms";
    EXPECT_GE(std::chrono::steady_clock::now() - start, timeout);
    ASSERT_FALSE(got->has_value()) << (*got)->bytes;
    EXPECT_EQ(got->error().code, 10060) << got->error().text();
    EXPECT_EQ(got->error().kind, ruvo::os::ErrorKind::TimedOut);
    EXPECT_EQ(silent.receive(0ms), "ping");
  }
}

// Nobody on the port: Windows reports the ICMP answer as a reset on the receive. Wine does not
// pass it on; there the receive must still end at its time-out.
TEST(UdpContract, ANobodysPortIsAResetOrUnderWineATimeOut) {
  const UdpPeer nobody(UdpPeer::Kind::Closed);
  auto got = within(kHung, [port = nobody.port()] {
    return udp::exchange(LOOPBACK, port, "ping", 1000ms, 64);
  });
  ASSERT_TRUE(got.has_value()) << "no end after " << kHung.count() << " s";
  ASSERT_FALSE(got->has_value()) << (*got)->bytes;
  if (ruvo::test::contract::on_wine() && got->error().code == 10060) return;
  EXPECT_EQ(got->error().code, 10054) << got->error().text();
  EXPECT_EQ(got->error().kind, ruvo::os::ErrorKind::ConnectionReset);
}

TEST(UdpContract, NumericAddressesResolveToThemselves) {
  struct Case {
    const char* host;
    const char* text;
    bool v4;
  };
  // Loopback only: a test build refuses every other address before any look-up.
  for (const Case c : {Case{"127.0.0.1", "127.0.0.1", true}, Case{"::1", "::1", false},
                       Case{"127.1.2.3", "127.1.2.3", true}}) {
    auto got = udp::resolve(c.host, 7777);
    ASSERT_TRUE(got.has_value()) << c.host << ": " << got.error().text();
    ASSERT_EQ(got->size(), 1u) << c.host;
    EXPECT_EQ(udp::address_text(got->front()), c.text);
    EXPECT_EQ(udp::resolve_ipv4(c.host, 7777).has_value(), c.v4) << c.host;
  }
}

}  // namespace
