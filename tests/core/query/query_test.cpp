#include "query/query.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/lookup_counter.h"
#include "support/udp_query_server.h"

namespace ruvo::query {
namespace {

using namespace std::chrono_literals;

// "한글" in CP949.
const std::string HANGUL_CP949 = "\xC7\xD1\xB1\xDB";

std::string reply_with(std::string_view hostname) {
  return test::samp_info_reply(info_request(0x7F000001, 7777), hostname, 3, 50);
}

// The name goes out as CP949 and must come back as UTF-8. 300 players do not fit in one byte: a
// reader taking the low byte alone would report 44.
TEST(QueryServer, AsksWithTheElevenByteRequestAndDecodesTheKoreanName) {
  test::SampQueryServer server;
  server.set_hostname(HANGUL_CP949, 7, 300);
  const ServerStatus status = query_server("127.0.0.1", server.port(), 2000ms);
  EXPECT_TRUE(status.online);
  EXPECT_EQ(status.hostname, "한글");
  EXPECT_EQ(status.players, 7);
  EXPECT_EQ(status.max_players, 300);
  EXPECT_LT(status.rtt_ms, 2000u);
  ASSERT_EQ(server.received().size(), 1u);
  std::string expected("SAMP\x7F\x00\x00\x01", 8);
  expected.push_back(static_cast<char>(server.port() & 0xFF));
  expected.push_back(static_cast<char>(server.port() >> 8));
  expected.push_back('i');
  EXPECT_EQ(server.received()[0], expected);
}

TEST(QueryServer, TheRoundTripRunsFromTheRequestToItsAnswer) {
  // The server holds its answer: the round trip cannot be shorter than that.
  constexpr auto held = 300ms;
  test::SampQueryServer server;
  server.set_reply([held](std::string_view) {
    std::this_thread::sleep_for(held);
    return std::optional<std::string>(reply_with("Server"));
  });
  const ServerStatus status = query_server("127.0.0.1", server.port(), 5000ms);
  ASSERT_TRUE(status.online);
  EXPECT_GE(status.rtt_ms, static_cast<std::uint32_t>(held.count()));
  EXPECT_LT(status.rtt_ms, 5000u);
}

TEST(QueryServer, SilentOrBrokenServerIsOfflineWithinTheTimeout) {
  test::SampQueryServer server;
  server.set_silent(true);
  const auto start = std::chrono::steady_clock::now();
  const ServerStatus status = query_server("127.0.0.1", server.port(), 200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(status, ServerStatus{});
  // An offline status leaves the player counts out of its JSON.
  EXPECT_EQ(to_json(status).dump(), R"({"online":false,"hostname":"","rtt_ms":0})");

  server.set_silent(false);
  server.set_reply([](std::string_view) { return std::optional<std::string>("SAMP"); });
  EXPECT_FALSE(query_server("127.0.0.1", server.port(), 2000ms).online);
}

TEST(QueryServer, HostWithoutIpv4AddressOrNameIsOffline) {
  EXPECT_FALSE(query_server("::1", 7777, 100ms).online);
  EXPECT_FALSE(query_server(test::UNRESOLVABLE_HOST, 7777, 100ms).online);
}

TEST(ParseInfoReply, AcceptsOnlyCompleteReplies) {
  const std::string good = reply_with("Server");
  struct Case {
    const char* what;
    std::string bytes;
    bool valid;
  };
  std::string wrong_magic = good;
  wrong_magic[0] = 'X';
  std::string wrong_opcode = good;
  wrong_opcode[10] = 'c';
  // The hostname length sits at bytes 16 to 19. Here it claims 64 bytes where 6 follow.
  std::string past_end = good.substr(0, 16) + std::string("\x40\x00\x00\x00", 4) + "Server";
  // A bounds check in 32 bits would wrap: 20 + 0xFFFFFFFF gives 19, which looks in range.
  std::string huge = good.substr(0, 16) + std::string("\xFF\xFF\xFF\xFF", 4) + "Server";
  std::string no_mode_length = good.substr(0, 20 + 6);
  std::string mode_past_end = good.substr(0, 20 + 6) + std::string("\x09\x00\x00\x00", 4) + "RP";
  std::string no_language = good.substr(0, 20 + 6 + 4 + 2);
  const Case cases[] = {
      {"complete", good, true},
      {"19 bytes", good.substr(0, 19), false},
      {"wrong magic", wrong_magic, false},
      {"wrong opcode", wrong_opcode, false},
      {"hostname past the end", past_end, false},
      {"hostname length 0xFFFFFFFF", huge, false},
      {"ends after the hostname", no_mode_length, false},
      {"mode past the end", mode_past_end, false},
      {"no language", no_language, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_info_reply(c.bytes).has_value(), c.valid) << c.what;
  }
  const auto info = parse_info_reply(good);
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (ServerInfo{"Server", 3, 50}));
}

TEST(DecodeHostname, Cp949UnlessAByteOrderMarkSaysOtherwise) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // UTF-16 rows need the explicit length 6 for their zero byte. Some literals are split because a
  // following A, B or a would be taken as another hex digit of the escape.
  const Case cases[] = {
      {HANGUL_CP949, "한글"},
      {"RU:VO " + HANGUL_CP949, "RU:VO 한글"},
      // 0xFF is no CP949 lead byte; a lead byte at the very end is incomplete.
      {"A\xFF" "B", "A\xEF\xBF\xBD" "B"},
      {"A\xC7", "A\xEF\xBF\xBD"},
      // A well-formed pair with no character: its lead byte only, then the rest on its own.
      {"\xA2\xE8", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xA2\xE8" "A" + HANGUL_CP949, "\xEF\xBF\xBD\xEF\xBF\xBD" "A한글"},
      {"\xEF\xBB\xBF" "한글", "한글"},
      {"\xEF\xBB\xBF" "a\xC3", "a\xEF\xBF\xBD"},
      {std::string("\xFF\xFE\x5C\xD5\x00\xAE", 6), "한글"},
      {std::string("\xFE\xFF\xD5\x5C\xAE\x00", 6), "한글"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_hostname(c.bytes), c.text);
  // One bad byte in the name costs a replacement character, not the whole reply.
  const auto info = parse_info_reply(reply_with("\x80"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->hostname, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace ruvo::query
