// The text helpers that replaced ICU calls in the core (so that the Windows build needs no
// ICU) must answer as ICU does, code point for code point.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <string>
#include <vector>

#include "util/util.h"

namespace ruvo::util {
namespace {

// The range takes in the surrogates D800 to DFFF as well. ASSERT stops at the first difference,
// where EXPECT could report over a million.
TEST(UnicodeParity, WhiteSpaceIsIcusWhiteSpaceForEveryCodePoint) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(is_white_space(c), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c)))) << std::hex << static_cast<std::uint32_t>(c);
  }
}

// Texts with every kind of ill-formed sequence next to white space of each length.
const std::vector<std::string>& samples() {
  // Static, so the list is built once and the returned reference stays valid.
  static const std::vector<std::string> texts = {
      "", " ", "a \t", "\xC2\xA0", "x\xC2\xA0", "\xE3\x80\x80", "a\xE3\x80\x80\xE3\x80\x80", "\x80",
      "\xE3\x80", "a\xE3", "\xC2", " \xC2\x85", "\xF0\x9F\x98\x80 ", "\xED\xA0\x80 ", "\xE0\x80\x80",
      "\xE2\x80\xA8\xE2\x80\xAF", "\xFF\xE2\x80\x80", "\xE2\xE2\x80\x80", "\xF4\x90\x80\x80", "\xEF\xBF\xBD",
      "한 글\xE3\x80\x80", "\xC2\xA0\x80"};
  return texts;
}

// U8_NEXT moves i past one character or one ill-formed piece and makes c negative for the latter.
// Comparing positions as well as values proves that both sides skip the same number of bytes:
// "a\xE3" must take one step for the letter and one for the stray byte.
TEST(UnicodeParity, NextCodePointStepsAsU8NextDoes) {
  for (const std::string& text : samples()) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    std::size_t pos = 0;
    while (i < length) {
      UChar32 c = 0;
      U8_NEXT(s, i, length, c);
      const std::optional<char32_t> ours = next_code_point(text, pos);
      ASSERT_EQ(static_cast<std::int32_t>(pos), i) << testing::PrintToString(text);
      ASSERT_EQ(ours.has_value(), c >= 0) << testing::PrintToString(text);
      if (ours) {
        ASSERT_EQ(static_cast<UChar32>(*ours), c);
      }
    }
  }
}

// U8_PREV moves i back to the start of the last character, so the size less i is its length in
// bytes. For "x\xC2\xA0" i goes from 3 to 1 and 2 is wanted. Only one character is measured: two
// ideographic spaces at the end give 3, not 6. An ill-formed ending gives 0.
TEST(UnicodeParity, WhiteSpaceSuffixIsWhatU8PrevFinds) {
  for (const std::string& text : samples()) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t i = static_cast<std::int32_t>(text.size());
    std::size_t want = 0;
    if (i > 0) {
      UChar32 c = 0;
      U8_PREV(s, 0, i, c);
      if (c >= 0 && u_isUWhiteSpace(c)) want = text.size() - static_cast<std::size_t>(i);
    }
    EXPECT_EQ(white_space_suffix(text), want) << testing::PrintToString(text);
  }
}

TEST(UnicodeParity, FromUtf16IsIcusConversion) {
  const std::vector<std::u16string> texts = {u"", u"abc", u"\uD55C\uAE00", u"\U0001F600", std::u16string(1, 0xD800),
                                             std::u16string{0xDC00, u'a'}, std::u16string{0xD800, 0xD800, 0xDC00},
                                             std::u16string{u'a', 0xDBFF}};
  for (const std::u16string& units : texts) {
    std::string icu;
    icu::UnicodeString(units.data(), static_cast<int32_t>(units.size())).toUTF8String(icu);
    EXPECT_EQ(from_utf16(units), icu);
  }
}

}  // namespace
}  // namespace ruvo::util
