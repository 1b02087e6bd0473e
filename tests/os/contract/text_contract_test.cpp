// What the launcher relies on of the platform's text tables, against ICU and iconv on Linux
// and LCMapStringEx and code page 949 under wine: path keys lower-cased the same way, and
// Korean server names decoded from CP949 (its extension to EUC-KR included).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "os/text.h"

namespace text = ruvo::os::text;

namespace {

TEST(TextContract, LowerCaseIsTheSameOnEveryPlatform) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"C:\\Games\\GTA San Andreas\\GTA_SA.EXE", "c:\\games\\gta san andreas\\gta_sa.exe"},
      {"ÄÖÜ ÉÈ", "äöü éè"},
      {"ПРИВЕТ", "привет"},
      {"ＡＢＣ", "ａｂｃ"},
      {"한글 폴더 Ω", "한글 폴더 ω"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(text::lowercase(c.in), c.out) << c.in;
}

TEST(TextContract, Cp949PairsDecodeToTheirCharacters) {
  struct Case {
    unsigned char lead;
    unsigned char trail;
    std::optional<std::string> character;
  };
  const Case cases[] = {
      {0xB0, 0xA1, "가"},  // EUC-KR
      {0xC7, 0xD1, "한"},
      {0xB1, 0xDB, "글"},
      {0x81, 0x41, "갂"},  // CP949's extension beyond EUC-KR
      {0xC6, 0x52, "힣"},  // its last syllable
      {0xB0, 0x20, std::nullopt},  // no trail byte of the code page
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::cp949_pair(static_cast<char>(c.lead), static_cast<char>(c.trail)), c.character)
        << std::hex << int{c.lead} << " " << int{c.trail};
  }
}

}  // namespace
