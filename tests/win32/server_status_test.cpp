// The command `server_status` on Win32 against a loopback game server of the test's own: a
// server that answers gives its Korean name (CP949 on the wire), one that never answers
// (host down, packets dropped) gives the offline status within the query's 1 s time-out
// instead of holding a worker for ever. Built into the install test's program, which drives
// the command layer anyway (one wine start).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "commands/dispatcher.h"
#include "commands/recorder.h"
#include "os/win32/wide.h"
#include "udp_peer.h"
#include "win_support.h"

namespace commands = ruvo::commands;
namespace win = ruvo::test::win;
using ruvo::test::contract::UdpPeer;
using namespace std::chrono_literals;

namespace {

std::string text_of(std::uint32_t n) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return out;
}

// An information reply to `request`: its first eleven bytes, no password, the counts, then
// the host name, game mode and language as length-prefixed texts.
std::string info_reply(const std::string& request, const std::string& hostname) {
  std::string out = request.substr(0, 11);
  out += std::string("\x00\x0c\x00\x64\x00", 5);  // 12 of 100 players
  for (const std::string& text : {hostname, std::string("RP"), std::string("ko")}) {
    out += text_of(static_cast<std::uint32_t>(text.size())) + text;
  }
  return out;
}

class WineServerStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    host.emplace(L"RUVO_TEST_PLAY_HOST", L"127.0.0.1");
    port.emplace(L"RUVO_TEST_PLAY_PORT", std::to_wstring(server.port()));
  }
  // The answer, within `limit` of the call.
  ruvo::test::Answer call(std::chrono::milliseconds limit) {
    auto recorder = std::make_shared<ruvo::test::Recorder>();
    EXPECT_TRUE(dispatcher.invoke("server_status", nlohmann::json::object(), recorder, events));
    auto answer = recorder->wait(limit);
    if (recorder->count() == 0) {
      // The worker still waits on its receive: the runtime could never end.
      std::fflush(stdout);
      std::_Exit(1);
    }
    return answer;
  }

  UdpPeer server;
  std::optional<win::EnvChange> host;
  std::optional<win::EnvChange> port;
  std::shared_ptr<ruvo::test::EventRecorder> events = std::make_shared<ruvo::test::EventRecorder>();
  commands::Ctx ctx;
  commands::Runtime runtime;
  commands::Dispatcher dispatcher{ctx, runtime};
};

TEST_F(WineServerStatus, AnAnsweringServerIsOnlineWithItsKoreanName) {
  auto recorder = std::make_shared<ruvo::test::Recorder>();
  ASSERT_TRUE(dispatcher.invoke("server_status", nlohmann::json::object(), recorder, events));
  const auto request = server.receive(60s);
  ASSERT_TRUE(request.has_value()) << "no query arrived";
  ASSERT_GE(request->size(), 11u);
  // "한글 서버" in CP949.
  ASSERT_TRUE(server.answer(info_reply(*request, "\xC7\xD1\xB1\xDB \xBC\xAD\xB9\xF6")));
  const auto answer = recorder->wait(60s);
  ASSERT_TRUE(answer.ok) << answer.text;
  const auto status = nlohmann::json::parse(answer.text);
  EXPECT_EQ(status["online"], true) << answer.text;
  EXPECT_EQ(status["hostname"], "한글 서버") << answer.text;
}

TEST_F(WineServerStatus, ASilentServerIsOfflineWithinTheTimeOut) {
  const auto start = std::chrono::steady_clock::now();
  // The query's own time-out is 1 s; the rest is room for a busy machine.
  const auto answer = call(30s);
  EXPECT_EQ(answer, ruvo::test::ok(R"({"online":false,"hostname":"","rtt_ms":0})"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(server.receive(0ms).has_value()) << "the query never reached the server";
}

}  // namespace
