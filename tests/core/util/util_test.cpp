/*
 * Pins the exact output of the shared text helpers: hex digits, UTF-16 and UTF-8 conversion, line
 * splitting, case folding, trimming, path keys, version numbers and the shortened echo of a value.
 * Ill-formed input is part of the contract. The conversions and path keys turn it into U+FFFD,
 * while trim, ascii_lowercase and echo_text hand the bytes back as they came. The tests share no
 * state and can run in any order.
 */
#include "client/path_key.h"
#include "util/util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruvo {
namespace {

using namespace std::string_literals;

// The digits are appended and the text already in the output stays, as "id=" shows. A byte below
// 0x10 keeps its leading zero, without which 0A would come out as a single digit.
TEST(HexLower, AppendsTwoLowerCaseDigitsPerByte) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {{}, "", ""},
      {{0x00, 0xAB, 0xFF}, "", "00abff"},
      {{0x00, 0xAB, 0x0F}, "", "00ab0f"},
      {{0x0A}, "", "0a"},
      {{0x10, 0x9F}, "id=", "id=109f"},
  };
  for (const Case& c : cases) {
    std::string out = c.before;
    util::hex_lower(c.bytes, out);
    EXPECT_EQ(out, c.after);
  }
  std::string digest;
  util::hex_lower(std::vector<std::uint8_t>(32, 0xC3), digest);
  EXPECT_EQ(digest.size(), 64u);
  // The argument is a set of characters, so this only proves that nothing but c and 3 occurs.
  EXPECT_EQ(digest.find_first_not_of("c3"), std::string::npos);
}

// The s suffix keeps zero bytes in the expected strings, which a plain literal would end at. The
// low byte comes first: 한 is D55C and is written 5C D5. An encoded surrogate becomes three U+FFFD
// because A0 cannot follow ED, so each byte fails alone; E2 82 is a proper start of a character
// and becomes one.
TEST(Utf16, CodeUnitsAndLittleEndianBytes) {
  struct Case {
    std::string text;
    std::u16string units;
    std::string le_bytes;
  };
  const std::vector<Case> cases = {
      {"", u"", ""s},
      {"A", u"A", "A\0"s},
      {"\xED\x95\x9C", u"\xD55C", "\x5C\xD5"s},                    // 한
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00", "\x3D\xD8\x00\xDE"s},  // U+1F600
      {"a\0"s, u"a\0"s, "a\0\0\0"s},
      {"\xFF", u"\xFFFD", "\xFD\xFF"s},                              // invalid byte
      {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD", "\xFD\xFF\xFD\xFF\xFD\xFF"s},  // surrogate
      {"x\xE2\x82", u"x\xFFFD", "x\0\xFD\xFF"s},                   // truncated sequence
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(util::to_wide(c.text), c.units);
    EXPECT_EQ(util::utf16le_bytes(c.text), c.le_bytes);
  }
}

// A high surrogate is joined only with a low one directly after it. In "x, D83D, y" it is replaced
// alone and the y is kept.
TEST(Utf16, BackToUtf8) {
  const std::vector<std::pair<std::u16string, std::string>> cases = {
      {u"", ""},
      {u"A\xD55C", "A\xED\x95\x9C"},                   // A한
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},           // U+1F600 from a surrogate pair
      {u"a\0b"s, "a\0b"s},
      {u"x\xD83Dy", "x\xEF\xBF\xBDy"},                  // lone high surrogate
      {u"\xDE00", "\xEF\xBF\xBD"},                      // lone low surrogate
  };
  for (const auto& [units, text] : cases) {
    EXPECT_EQ(util::from_utf16(units), text);
  }
}

TEST(Utf16, ExtendAppendsAndTheWalkStaysAtItsEnd) {
  std::u16string block = u"A=1";
  // Added by itself because assigning from the plain literal would stop at the zero. extend_utf16
  // must leave this separator and the text before it untouched.
  block.push_back(u'\0');
  util::extend_utf16("B=\xEB\x8B\xA4", block);  // 다
  EXPECT_EQ(block, u"A=1\0B=\xB2E4"s);

  // The letter a is the unit 0061, giving 61 and then 00. The zero is data, so only the empty
  // optional marks the end, and asking again after it keeps giving the same answer.
  util::Utf16leWalk walk("a");
  EXPECT_EQ(util::next_utf16le_byte(walk), std::optional<std::uint8_t>(0x61));
  EXPECT_EQ(util::next_utf16le_byte(walk), std::optional<std::uint8_t>(0x00));
  EXPECT_EQ(util::next_utf16le_byte(walk), std::nullopt);
  EXPECT_EQ(util::next_utf16le_byte(walk), std::nullopt);
}

// One U+FFFD stands for each byte that can start nothing, and for a cut-off sequence as a whole.
// C0 and AF are thus two, F4 90 80 80 is four because 90 may not follow F4, and E2 82 at the end
// is one. Since a genuine U+FFFD is valid, its presence in repaired text does not show that the
// input was bad.
TEST(Utf8, ValidityAndReplacement) {
  struct Case {
    std::string text;
    bool valid;
    std::string repaired;
  };
  const std::vector<Case> cases = {
      {"", true, ""},
      {"plain \xEA\xB0\x80", true, "plain \xEA\xB0\x80"},
      {"\xEF\xBF\xBD", true, "\xEF\xBF\xBD"},                   // a real U+FFFD
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},           // U+10FFFF
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong '/'
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"a\xE2\x82", false, "a\xEF\xBF\xBD"},
      {"\x80" "b", false, "\xEF\xBF\xBD" "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
    EXPECT_EQ(util::to_valid_utf8(c.text), c.repaired) << testing::PrintToString(c.text);
  }
}

// A line feed ends a line instead of separating two, so "a\nb\n" has two lines and no empty third.
// One carriage return is dropped, and only directly before the line feed: "a\r\r\nb" keeps the
// first of its two, and a final "a\r" keeps its own.
TEST(CollectLines, SplitsAfterLineFeeds) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {""}},
      {"\r\na", {"", "a"}},
      {"a\r", {"a\r"}},
      {"a\nb\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\r\nb", {"a\r", "b"}},
      {"x\ry\r\n", {"x\ry"}},
      {"\n\n", {"", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::collect_lines(c.text), c.lines) << testing::PrintToString(c.text);
  }
}

// In UTF-8 the bytes of a character outside ASCII are all 80 or higher, so folding A to Z byte by
// byte cannot damage one, nor an invalid byte.
TEST(AsciiLowercase, ChangesOnlyAsciiCapitals) {
  struct Case {
    std::string text;
    std::string lower;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"GTA_SA.EXE", "gta_sa.exe"},
      {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // ÉTÉ: accented capitals stay
      {"\xC4\xB0Z", "\xC4\xB0z"},                  // İZ
      {"@[`{", "@[`{"},                            // neighbours of A-Z and a-z
      {"\xFF" "AB", "\xFF" "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(util::ascii_lowercase(c.text), c.lower);
}

// Only the ends are trimmed and the space inside "a b" stays. An invalid byte is not white space,
// so trimming stops at it.
TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b  ", "a b"},
      {"\xE3\x80\x80" "a\xC2\xA0", "a"},           // ideographic space, no-break space
      {"\xE2\x80\xA8x\xE2\x80\x83", "x"},          // line separator, em space
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},    // zero-width space is not White_Space
      {" \xFF ", "\xFF"},                          // invalid bytes are kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::trim(c.text), c.trimmed) << testing::PrintToString(c.text);
  }
}

TEST(PathKeys, KeyEachPathInOrder) {
  const std::vector<std::string> paths = {"C:/Users/P/Documents/", "\\\\?\\D:\\GTA",
                                          "C:\\Bad\xFF" "Name", ""};
  const std::vector<std::string> keys = {"c:\\users\\p\\documents", "d:\\gta",
                                         "c:\\bad\xEF\xBF\xBDname", ""};
  EXPECT_EQ(client::path_keys(paths), keys);
}

// Each of the first three parts is trimmed, may have one leading plus sign, and must then be a
// decimal number that fits 64 bits. A part that fails becomes 0 without touching its neighbours:
// "1.2a.3" is 1, 0, 3, and 2^64 in the middle gives 0 while 2^64 - 1 before it is kept. Missing
// parts are 0 and a fourth is ignored, even when it is no number.
TEST(ParseVersion, ReadsThreeDecimalParts) {
  struct Case {
    std::string text;
    commands::VersionTriple version;
  };
  const std::vector<Case> cases = {
      {"0.1.32", {0, 1, 32}},
      {" 1 . 2 .\t3 ", {1, 2, 3}},
      {"\xE3\x80\x80" "4.5.6", {4, 5, 6}},
      {"1.2", {1, 2, 0}},
      {"7", {7, 0, 0}},
      {"1.2.3.4", {1, 2, 3}},
      {"1.2.3.x", {1, 2, 3}},
      {"1.2a.3", {1, 0, 3}},
      {"", {0, 0, 0}},
      {"..", {0, 0, 0}},
      {"+1.+2.+", {1, 2, 0}},
      {"++1.-1.1+", {0, 0, 0}},
      {"18446744073709551615.18446744073709551616.3", {18446744073709551615ULL, 0, 3}},
      {"1.2.3-beta", {1, 2, 0}},
      {"\xD9\xA1.1.1", {0, 1, 1}},  // Arabic-Indic digit one is not a decimal digit here
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commands::parse_version(c.text), c.version) << testing::PrintToString(c.text);
  }
  EXPECT_LT(commands::parse_version("0.1.32"), commands::parse_version("0.2.0"));
  // Parts compare as numbers; compared as text, "9" would come after "10".
  EXPECT_LT(commands::parse_version("0.1.9"), commands::parse_version("0.1.10"));
}

// A value of exactly n characters is returned whole, and the ellipsis appears only when something
// was cut. In the quoted form it stands outside the closing quote, which tells it apart from an
// ellipsis in the value. Escaping comes after the cut, so quoted text can be longer than n
// characters.
TEST(Echo, ErrorsNameOnlyTheFirstCharactersOfAValue) {
  const std::size_t n = util::ECHO_CHARS;
  const std::string han = "\xED\x95\x9C";  // 한: three bytes, one character
  std::string hans;
  // Holds n characters in 3n bytes, so a limit counted in bytes would cut it to a third.
  for (std::size_t i = 0; i < n; ++i) hans += han;
  struct Case {
    std::string text;
    std::string echoed;
    std::string quoted;
  };
  const Case cases[] = {
      {"", "", R"("")"},
      {std::string(n, 'a'), std::string(n, 'a'), '"' + std::string(n, 'a') + '"'},
      {std::string(n + 1, 'a'), std::string(n, 'a') + "\u2026",
       '"' + std::string(n, 'a') + "\"\u2026"},
      {std::string(1'000'000, 'a'), std::string(n, 'a') + "\u2026",
       '"' + std::string(n, 'a') + "\"\u2026"},
      // Cut on characters, never inside one.
      {hans, hans, '"' + hans + '"'},
      {hans + han, hans + "\u2026", '"' + hans + "\"\u2026"},
      // Characters, not their escapes, are counted.
      {std::string(n, '"') + "x", std::string(n, '"') + "\u2026",
       util::debug_quoted(std::string(n, '"')) + "\u2026"},
      // A byte that is no character counts as one.
      {std::string(n, '\xFF') + "x", std::string(n, '\xFF') + "\u2026",
       util::debug_quoted(std::string(n, '\xFF')) + "\u2026"},
  };
  for (const Case& c : cases) {
    // Shortened because one case is a million bytes long and would flood a failure message.
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(util::echo_text(c.text), c.echoed);
    EXPECT_EQ(util::echo_quoted(c.text), c.quoted);
  }
}

}  // namespace
}  // namespace ruvo
