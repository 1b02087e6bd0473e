// The crash-log reader against a small log with the awkward line forms the client writes,
// and the classification, key, field and cutting rules as tables.
#include "crash/log_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruvo::crash {
namespace {

// Keeps the order of the entries, so the ordering tests can compare a whole sequence of keys at
// once.
std::vector<std::string> keys(const std::vector<CrashEntry>& entries) {
  std::vector<std::string> out;
  for (const CrashEntry& e : entries) out.push_back(entry_key(e));
  return out;
}

// at(0) throws when the text has no header line, so a bad table row fails the test instead of
// reading past an empty list.
CrashEntry entry(std::string text) { return parse_log(text).at(0); }

TEST(CrashLogReader, FixtureWithStrayLinesOddEndingsAndNearHeaders) {
  // The first header ends in two carriage returns before its newline, and the expected text holds
  // neither. A line counts as a header by its form: "=== " is 4 bytes and the stamp 19, hence the
  // near misses around 23 bytes.
  const std::string log =
      "client started\r\n"                                                       // before any header
      "=== 2025-03-01 21:14:05 access violation at 0x5B2 = C:\\Games\\GTA San Andreas\\samp.dll+0x5b2 (read 0x0)\r\r\n"
      "stage: in_game\r\n"
      "   \n"
      "=== 2025-03-01 21:14:0\n"                                               // 22 bytes: a body line
      "=== 2025-03-01 21:14:0 short by one\n"                                  // a blank for the last digit
      "\n"
      "=== 2025/03/02 10:00:00 slashes are no header\n"
      "  \t \r\n"
      "=== 2025-13-40 99:61:61 hang = gta_sa.exe main thread\r\n"
      "=== 2025-03-03 08:00:00\n";                                             // exactly 23 bytes
  // "client started" stands before any header and belongs to no entry. The near-headers stay in
  // the body of the first entry, which leaves three.
  const std::vector<CrashEntry> entries = parse_log(log);
  ASSERT_EQ(entries.size(), 3u);

  EXPECT_EQ(entries[0].ts, "2025-03-01 21:14:05");
  EXPECT_EQ(entries[0].address, "samp.dll+0x5b2");
  // Blank lines between body lines are kept, but the "  \t " line just before the next header is
  // missing here: blanks at the end of an entry are dropped, as is its last newline.
  EXPECT_EQ(entries[0].text,
            "=== 2025-03-01 21:14:05 access violation at 0x5B2 = C:\\Games\\GTA San Andreas\\samp.dll+0x5b2 (read 0x0)\n"
            "stage: in_game\n"
            "   \n"  // a blank body line inside the entry keeps its blanks
            "=== 2025-03-01 21:14:0\n"
            "=== 2025-03-01 21:14:0 short by one\n"
            "\n"
            "=== 2025/03/02 10:00:00 slashes are no header");
  // The key joins stamp, kind and address with bars. The address loses its folder, so the same
  // crash has the same key wherever the game is installed.
  EXPECT_EQ(entry_key(entries[0]), "2025-03-01 21:14:05|av|samp.dll+0x5b2");

  // Only the shape of the stamp is checked, digits and separators in their places. Month 13 and
  // hour 99 pass, so a stamp must not be taken for a valid date.
  EXPECT_EQ(entries[1].ts, "2025-13-40 99:61:61");
  EXPECT_EQ(entries[1].text, "=== 2025-13-40 99:61:61 hang = gta_sa.exe main thread");
  EXPECT_EQ(entry_key(entries[1]), "2025-13-40 99:61:61|hang|gta_sa.exe");

  EXPECT_EQ(entries[2].text, "=== 2025-03-03 08:00:00");
  // With nothing after the stamp the kind falls back to "other" and the address is empty, yet the
  // second bar stays, so a key keeps its three parts.
  EXPECT_EQ(entry_key(entries[2]), "2025-03-03 08:00:00|other|");

  EXPECT_TRUE(parse_log("").empty());
  EXPECT_TRUE(parse_log("no header\r\nat all\n").empty());
  EXPECT_FALSE(is_header_line("=== 2025-03-01 21:14:0"));
  EXPECT_TRUE(is_header_line("=== 0000-00-00 00:00:00"));
}

// The address follows the first " = ", and the blanks around the sign are required:
// "fatal=samp.dll+0x10" gives none. Folders go with either slash, even when they hold blanks, and
// a blank after the file name ends the address. The offset stops at the first character that is no
// hex digit, so "+0xZZ" leaves "+0x". The bytes E3 80 80 are the ideographic space, which counts
// as a blank too.
TEST(CrashLogReader, EntryAddress) {
  const struct {
    const char* header;
    const char* address;
  } cases[] = {
      {"=== 2025-03-01 21:14:05 access violation at 0x5B2 = C:\\Games\\GTA San Andreas\\samp.dll+0x5b2 (read 0x0)",
       "samp.dll+0x5b2"},
      {"=== 2025-03-01 21:14:05 hang = gta_sa.exe main thread", "gta_sa.exe"},
      {"=== 2025-03-01 21:14:05 fatal=samp.dll+0x10", ""},
      {"=== 2025-03-01 21:14:05 x = a.dll+0x1 = b.dll+0x2", "a.dll+0x1"},
      {"=== 2025-03-01 21:14:05 x = samp.dll+0xZZ", "samp.dll+0x"},
      {"=== 2025-03-01 21:14:05 x = d:/games/gta/samp.dll+0x12c more words here", "samp.dll+0x12c"},
      {"=== 2025-03-01 21:14:05 x =    ", ""},
      {"=== 2025-03-01 21:14:05 no address", ""},
      {"=== 2025-03-01 21:14:05 x = \xE3\x80\x80game\\dir\\gta_sa.exe\xE3\x80\x80rest", "gta_sa.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_address(c.header), c.address) << c.header;
}

// Words in the header are matched without regard to case, and a C++ exception wins over an access
// violation in the same line. "handled: yes" turns av into avh only at the very start of a line:
// the row with a blank before it stays av. "(code 0)" is matched exactly, so "(Code 0)" still
// counts as a real crash.
TEST(CrashLogReader, KindRankAndRealCrash) {
  const struct {
    const char* text;
    const char* kind;
    // A lower rank is offered earlier by sort_pending. A handled access violation (5) comes after
    // a hang (3) and a failed start (4), an unhandled one (1) before both.
    int rank;
    bool real;
  } cases[] = {
      {"=== 2025-03-01 21:14:05 FATAL EXCEPTION", "fatal", 0, true},
      {"=== 2025-03-01 21:14:05 c++ exception and access violation at 0x1", "cpp", 2, true},
      {"=== 2025-03-01 21:14:05 access violation at 0x1\n handled: yes", "av", 1, true},
      {"=== 2025-03-01 21:14:05 access violation at 0x1\nx\ny\nz\nhandled: yes", "avh", 5, true},
      {"=== 2025-03-01 21:14:05 game hang detected", "hang", 3, true},
      {"=== 2025-03-01 21:14:05 game hang: detected", "other", 8, true},
      {"=== 2025-03-01 21:14:05 game stall detected", "stall", 6, true},
      {"=== 2025-03-01 21:14:05 the game startup failed", "start", 4, true},
      {"=== 2025-03-01 21:14:05 process exit (code 0)", "exit", 7, false},
      {"=== 2025-03-01 21:14:05 process exit (Code 0)", "exit", 7, true},
      {"=== 2025-03-01 21:14:05 process exit (code 1)", "exit", 7, true},
      {"=== 2025-03-01 21:14:05 something else", "other", 8, true},
  };
  for (const auto& c : cases) {
    const CrashEntry e = entry(c.text);
    EXPECT_EQ(kind(e), c.kind) << c.text;
    EXPECT_EQ(kind_rank(e), c.rank) << c.text;
    EXPECT_EQ(is_real_crash(e), c.real) << c.text;
  }
  // An entry with no text at all must still get a kind.
  EXPECT_EQ(kind(CrashEntry{}), "other");
}

// Builds the expected value of a row; an empty string or nullopt means the field was absent or
// refused.
CrashFields F(std::string patchset, std::string patches_on, std::optional<std::uint8_t> safe_level, std::string stage) {
  CrashFields f;
  f.patchset = std::move(patchset);
  f.patches_on = std::move(patches_on);
  f.safe_level = safe_level;
  f.stage = std::move(stage);
  return f;
}

// Field names are case-sensitive but may have blanks around them. A refused later stage leaves the
// earlier one standing, while a second safe_level line that is refused clears the first: 1
// followed by 3 ends with no level. The last two rows fix how far the search goes: the twelfth
// line after the header is still read, the thirteenth is not.
TEST(CrashLogReader, FieldLines) {
  const std::string head = "=== 2025-03-01 21:14:05 x\n";
  const struct {
    std::string body;
    CrashFields fields;
  } cases[] = {
      {"stage: in_game", F("", "", std::nullopt, "in_game")},
      {"Stage: in_game", F("", "", std::nullopt, "")},
      {"stage: boot\nstage: in game", F("", "", std::nullopt, "boot")},
      {"stage: boot\nstage: " + std::string(65, 'a'), F("", "", std::nullopt, "boot")},
      {"stage: " + std::string(64, 'a'), F("", "", std::nullopt, std::string(64, 'a'))},
      {"patchset: ABCDEF01", F("abcdef01", "", std::nullopt, "")},
      {"patchset: 0123456789abcdef0", F("", "", std::nullopt, "")},
      {"safe_level: 02", F("", "", 2, "")},
      {"safe_level: +1", F("", "", 1, "")},
      {"safe_level: 1\nsafe_level: 3", F("", "", std::nullopt, "")},
      {"safe_level: 1\nsafe_level: -0", F("", "", std::nullopt, "")},
      {"safe_level: 1\nsafe_level: +", F("", "", std::nullopt, "")},
      {"patches_on:  a , , b ", F("", "a,b", std::nullopt, "")},
      {"patches_on: , ,", F("", "", std::nullopt, "")},
      {"patches_on: a;b", F("", "", std::nullopt, "")},
      {"  patchset :  ff  ", F("ff", "", std::nullopt, "")},
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\nstage: twelfth", F("", "", std::nullopt, "twelfth")},
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\nstage: thirteenth", F("", "", std::nullopt, "")},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_fields(head + c.body), c.fields) << c.body;
  // The first line is taken as the header and never searched for fields, even when it looks like
  // one.
  EXPECT_EQ(entry_fields("stage: header_only"), CrashFields{});
  EXPECT_EQ(entry_fields(head + "stage: crlf\r\nsafe_level: 0\r\n").safe_level, 0);
}

// sort_pending drops the clean exit, then orders by rank and, within a rank, newest first: both
// access violations come before the stall, though the stall is as new as the newer one.
TEST(CrashLogReader, EntriesAfterAndOfferingOrder) {
  const std::vector<CrashEntry> entries = parse_log(
      "=== 2025-03-02 10:00:00 game stall now\n"                       // newer stall
      "=== 2025-03-01 10:00:00 access violation at 1 = a.dll+0x1\n"    // older av
      "=== 2025-03-02 10:00:00 access violation at 2 = b.dll+0x2\n"    // newer av
      "=== 2025-03-03 10:00:00 process exit (code 0)\n");
  EXPECT_EQ(keys(sort_pending(entries)),
            (std::vector<std::string>{"2025-03-02 10:00:00|av|b.dll+0x2", "2025-03-01 10:00:00|av|a.dll+0x1",
                                      "2025-03-02 10:00:00|stall|"}));

  // The comparison is strict: an entry stamped exactly at the mark counts as already seen.
  EXPECT_TRUE(entries_after(entries, "2025-03-03 10:00:00").empty());
  // Equal stamps pass together and keep their log order.
  EXPECT_EQ(keys(entries_after(entries, "2025-03-01 10:00:00")),
            (std::vector<std::string>{"2025-03-02 10:00:00|stall|", "2025-03-02 10:00:00|av|b.dll+0x2",
                                      "2025-03-03 10:00:00|exit|"}));
  // An empty mark lets all four through, oldest first, so the entry that stands second in the log
  // comes to the front.
  EXPECT_EQ(entries_after(entries, "").size(), 4u);
  EXPECT_EQ(entries_after(entries, "").front().ts, "2025-03-01 10:00:00");
}

// The text is 7 bytes long, with the three-byte character at bytes 2 to 4. head_bytes moves a cut
// inside it back, so limits 3 and 4 both give "ab"; tail_bytes moves forward, so the last 4 bytes
// shrink to "cd".
TEST(CrashLogReader, CutsOnCharacterBoundaries) {
  const std::string han = "\xED\x95\x9C";  // one three-byte character
  const std::string text = "ab" + han + "cd";
  EXPECT_EQ(head_bytes(text, 3), "ab");
  EXPECT_EQ(head_bytes(text, 4), "ab");
  EXPECT_EQ(head_bytes(text, 5), "ab" + han);
  EXPECT_EQ(head_bytes(text, 0), "");
  EXPECT_EQ(head_bytes(text, 99), text);
  EXPECT_EQ(tail_bytes(text, 4), "cd");
  EXPECT_EQ(tail_bytes(text, 5), han + "cd");
  EXPECT_EQ(tail_bytes(text, 0), "");

  // The empty piece after a final newline counts as a line, so two lines of "a\nb\nc\n" are "c"
  // and that empty piece.
  EXPECT_EQ(tail_lines("a\nb\nc\n", 2, 100), "c\n");
  EXPECT_EQ(tail_lines("a\nb\nc", 2, 100), "b\nc");
  EXPECT_EQ(tail_lines("a\nb\nc", 9, 100), "a\nb\nc");
  EXPECT_EQ(tail_lines("a\nb\nc", 0, 100), "");
  // Both limits apply: the last two lines "bbbb\nc" take 6 bytes, and the limit of 4 cuts into the
  // first of them.
  EXPECT_EQ(tail_lines("a\nbbbb\nc", 2, 4), "bb\nc");
}

}  // namespace
}  // namespace ruvo::crash
