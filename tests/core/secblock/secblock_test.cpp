/*
 * Checks how blocks by code integrity rules are recognised in logs, from one line up to a whole
 * detection run. The first tests hand plain strings to the line, entry, tail and path predicates.
 * The DetectTest cases then write logs with chosen times into the test world and ask
 * detect_code_integrity_block for one verdict. That verdict depends on which logs exist, on how
 * their last-write times compare with that of the refused-ASI log, and on what the end of each log
 * holds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "os/fs.h"
#include "secblock/secblock.h"
#include "support/world_fixture.h"

namespace ruvo {
namespace {

namespace fs = os::fs;

// The Korean error word, accepted before a number just as the English one is.
constexpr std::string_view ERROR_KO = "오류";

// A line matches in one of two ways: c0e9 followed by four hex digits in either case, or an error
// word followed by 1260 or 4551. The digit run is read whole, so "error 12600" is the number 12600
// and not 1260 with something after it. A failed match does not end the search, as the case with
// two c0e9 shows.
TEST(SecblockLines, BlockLineTable) {
  const std::string ko(ERROR_KO);
  const std::vector<std::pair<std::string, bool>> cases = {
      {"exception 0xC0E90002 in renderer", true},
      {"status=0xc0e9ffff", true},
      {"STATUS C0E9aBcD", true},
      {"code c0e9abc", false},           // three hex digits only
      {"code c0e9abcg", false},
      {"c0e9 then c0e90001", true},      // a later occurrence counts
      {"LoadLibrary error 1260", true},
      {"ERROR=4551;", true},
      {ko + " 4551", true},
      {ko + ":4551", true},
      {"error 12600", false},
      {"error 01260", true},             // leading zeros read as the same number
      {"blocked 1260", false},           // no error word
      {"error 99999999999999999999991260", false},  // overflows
      {"error 1260.5", true},
      {"errors: 4551x", true},
      {"", false},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(secblock::is_block_line(line), expected) << line;
}

// The prefix is matched in lower case only, and the digits after it are read as one number, so
// 04551 equals 4551. The 24-digit case is 2^64 times 10000 plus 1260: arithmetic that wrapped at
// 64 bits would arrive at exactly 1260, so the row fails unless overflow is detected.
TEST(SecblockLines, LoadErrorEntryTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"plugin.asi load-error-1260", true},
      {"x.asi load-error-4551 (policy)", true},
      {"x.asi load-error-04551", true},
      {"x.asi load-error-12600", false},
      {"x.asi load-error-abc", false},
      {"x.asi load-error-", false},
      {"x.asi load-error-5 then load-error-1260", false},  // only the first occurrence
      {"a.asi load-error-5\nb.asi load-error-1260\r\n", true},
      {"x.asi load-error-184467440737095516161260", false},
      {"x.asi LOAD-ERROR-1260", false},
      {"error 1260", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(secblock::has_load_error_entry(text), expected) << text;
}

TEST(SecblockLines, OnlyTheLastLinesCount) {
  // Builds 400 lines counted from the end: i runs down from 400, so from_end 1 is the last line.
  // The text closes with a line ending, which must not count as an extra empty line, or the block
  // at 300 would drop out of a 300-line tail.
  const auto text_with_block_at = [](std::size_t from_end, bool crlf) {
    std::string text;
    const std::string eol = crlf ? "\r\n" : "\n";
    for (std::size_t i = 400; i >= 1; --i) text += (i == from_end ? "error 1260" : "fine") + eol;
    return text;
  };
  for (bool crlf : {false, true}) {
    EXPECT_TRUE(secblock::tail_has_block(text_with_block_at(300, crlf), 300));
    EXPECT_TRUE(secblock::tail_has_block(text_with_block_at(1, crlf), 300));
    EXPECT_FALSE(secblock::tail_has_block(text_with_block_at(301, crlf), 300));
    EXPECT_TRUE(secblock::tail_has_block(text_with_block_at(301, crlf), 301));
  }
  EXPECT_TRUE(secblock::tail_has_block("error 4551", 300));
  EXPECT_FALSE(secblock::tail_has_block("", 300));
}

// The name must stand at the start of a folder name, in any case and after either slash; what
// follows it is free, so "onedrive_old" matches while "MyOneDrive" does not. An invalid byte
// inside the name breaks the match.
TEST(SecblockPaths, OneDrive) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"(D:\OneDrive - Company\Games\GTA)", true},
      {R"(C:\Users\p\OneDrive\GTA)", true},
      {R"(C:\Users\p\onedrive_old\GTA)", true},
      {"C:/Users/p/ONEDRIVE/GTA", true},
      {R"(C:\Games\MyOneDrive\GTA)", false},
      {R"(C:\Games\GTA)", false},
      {"", false},
      {"C:\\One\xFF" "Drive\\GTA", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(secblock::is_onedrive_path(path), expected) << path;
}

TEST(SecblockTime, UnixTimeNow) {
  // Bracketed with the clock it reads: std::time reads the coarse clock, which lags it by up
  // to a tick and put `now` a second past `after` at a second's boundary.
  const auto seconds = [] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  };
  // All three values are cut to whole seconds, so the bounds hold even when a second passes
  // between the reads.
  const std::uint64_t before = seconds();
  const std::uint64_t now = secblock::unix_time_now();
  const std::uint64_t after = seconds();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

// The tests pass only GTA and USER to the detection, and LOCAL through the environment. The log
// paths below are built by the detection itself, so these strings have to agree with it or a test
// would write a log that is not looked at.
constexpr std::string_view GTA = R"(C:\Games\GTA)";
constexpr std::string_view USER = R"(C:\Users\p\Documents\GTA San Andreas User Files)";
constexpr std::string_view LOCAL = R"(C:\Users\p\AppData\Local)";
constexpr std::string_view REFUSED = R"(C:\Games\GTA\RUVO\logs\ruvo_asi_refused.log)";
constexpr std::string_view CRASH = R"(C:\Games\GTA\RUVO\logs\ruvo_crash.log)";
constexpr std::string_view CLIENT_LOG = R"(C:\Users\p\Documents\GTA San Andreas User Files\RUVO\cef\client.log)";
constexpr std::string_view USER_DEBUG = R"(C:\Users\p\Documents\GTA San Andreas User Files\RUVO\cef\debug.log)";
constexpr std::string_view LOCAL_DEBUG = R"(C:\Users\p\AppData\Local\RUVO\cef\debug.log)";

// A FILETIME counts steps of 100 ns, ten million to the second. OLD lies 1,600,000,000 seconds
// after the Unix epoch and NEW exactly one second after OLD.
constexpr fs::FileTime OLD = fs::UNIX_EPOCH_AS_FILETIME + 1'600'000'000ULL * 10'000'000ULL;
constexpr fs::FileTime NEW = OLD + 10'000'000ULL;

class DetectTest : public test::WorldTest {
 protected:
  void SetUp() override { world.set_env("LOCALAPPDATA", std::string(LOCAL)); }
  // The time is set after the write, since writing would stamp the file anew. Calling this again
  // for the same path replaces both text and time.
  void log_at(std::string_view path, std::string_view text, fs::FileTime time) {
    world.write_file(path, text);
    ASSERT_TRUE(fs::set_last_write(path, time).has_value());
  }
  bool detect(bool with_user = true) {
    return secblock::detect_code_integrity_block(GTA, with_user ? std::optional(USER) : std::nullopt);
  }
};

// No other log exists here, so the verdict follows this file alone, with or without a user folder.
// In the last step neither 12600 nor "x" is a block number, and the verdict falls back to false.
TEST_F(DetectTest, RefusedAsiLogDecidesAlone) {
  EXPECT_FALSE(detect());
  log_at(REFUSED, "a.asi ok\nb.asi load-error-1260\n", OLD);
  EXPECT_TRUE(detect());
  EXPECT_TRUE(detect(false));
  log_at(REFUSED, "b.asi load-error-12600\nc.asi load-error-x\n", OLD);
  EXPECT_FALSE(detect());
}

// The text of the crash log stays the same throughout. Only write times move, so each change of
// verdict comes from the time comparison.
TEST_F(DetectTest, ClientLogsCountOnlyWhenNewerThanTheRefusedLog) {
  log_at(CRASH, "fault 0xC0E90002\n", OLD);
  EXPECT_TRUE(detect(false));  // no refused-ASI log: always looked at
  log_at(REFUSED, "nothing refused\n", NEW);
  EXPECT_FALSE(detect());      // older than the refused-ASI log
  ASSERT_TRUE(fs::set_last_write(REFUSED, OLD).has_value());
  EXPECT_FALSE(detect());      // same time is not later
  ASSERT_TRUE(fs::set_last_write(CRASH, NEW).has_value());
  EXPECT_TRUE(detect());
}

TEST_F(DetectTest, UserFolderLogsOnlyWithAUserFolder) {
  log_at(CLIENT_LOG, "[cef] error 4551 loading renderer\n", NEW);
  EXPECT_FALSE(detect(false));
  EXPECT_TRUE(detect(true));
}

TEST_F(DetectTest, DebugLogFromTheChosenPlace) {
  log_at(USER_DEBUG, "LoadLibrary error 1260\n", NEW);
  EXPECT_TRUE(detect());
  // The local debug log exists and wins over the one in the user files folder.
  log_at(LOCAL_DEBUG, "all good\n", NEW);
  // The two debug logs are not merged: USER_DEBUG still holds its block line here, yet a harmless
  // local log is enough to hide it.
  EXPECT_FALSE(detect());
  log_at(LOCAL_DEBUG, "status c0e9000a\n", NEW);
  EXPECT_TRUE(detect());
}

TEST_F(DetectTest, OnlyTheTailOfALargeLogCounts) {
  // 5 MB: a block line near the start, then harmless lines.
  std::string log = "error 1260 at the very start\n";
  // About 60 bytes a line, so 300 lines come to roughly 18 KB and the line limit is reached well
  // before the byte limit.
  const std::string filler = "renderer frame ok, nothing to see here......................\n";
  while (log.size() < 5u * 1024u * 1024u) log += filler;
  log_at(CRASH, log, NEW);
  EXPECT_FALSE(detect());

  const auto tail = secblock::read_log_tail(CRASH);
  ASSERT_TRUE(tail.has_value());
  // The log is plain ASCII, so the cut cannot split a character and the tail equals the raw last
  // bytes.
  EXPECT_EQ(tail->text, log.substr(log.size() - secblock::LOG_TAIL_BYTES));
  EXPECT_EQ(tail->last_write, NEW);

  // The same line within the last 256 KiB and the last 300 lines counts.
  log += "error 1260 at the end\n";
  log_at(CRASH, log, NEW);
  EXPECT_TRUE(detect());

  // A refused entry in the tail of a large refused-ASI log.
  std::string refused;
  while (refused.size() < 3u * 1024u * 1024u) refused += filler;
  refused += "x.asi load-error-4551\n";
  // One 100 ns step later than the crash log, which still ends in a block line. That log therefore
  // no longer counts, and the verdict can come only from the refused entry.
  log_at(REFUSED, refused, NEW + 1);
  EXPECT_TRUE(detect(false));
}

TEST_F(DetectTest, TailCutThroughACharacter) {
  // "가" is three bytes; the tail starts one byte into a character.
  std::string log;
  while (log.size() < secblock::LOG_TAIL_BYTES + 1) log += "\xEA\xB0\x80";
  // The loop adds three bytes at a time until at least LOG_TAIL_BYTES + 1 are there. A length of
  // two over the limit means the tail skips EA B0 and opens with a lone 80, which is repaired to
  // U+FFFD. Another tail size could land on a character boundary and leave nothing to test, hence
  // the assertion.
  ASSERT_EQ(log.size(), secblock::LOG_TAIL_BYTES + 2);
  world.write_file(CRASH, log);
  const auto tail = secblock::read_log_tail(CRASH);
  ASSERT_TRUE(tail.has_value());
  EXPECT_TRUE(tail->text.starts_with("\xEF\xBF\xBD")) << tail->text.substr(0, 9);
  EXPECT_TRUE(tail->text.ends_with("\xEA\xB0\x80"));
  // Every whole character after the cut survives.
  EXPECT_NE(tail->text.find(std::string("\xEA\xB0\x80") + "\xEA\xB0\x80"), std::string::npos);

  EXPECT_FALSE(secblock::read_log_tail(R"(C:\missing.log)").has_value());
  // The file still exists, so this is the read itself failing; the caller gets the same empty
  // result as for a missing file.
  fs::inject_fault(fs::FaultOp::Read, CRASH, os::win::kSharingViolation);
  EXPECT_FALSE(secblock::read_log_tail(CRASH).has_value());
}

}  // namespace
}  // namespace ruvo
