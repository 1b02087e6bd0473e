/*
 * Checks two string helpers with tables of input and expected output. One turns the spellings of a
 * Windows path into a single comparison key, the other names the risk classes a path falls in. The
 * tests pass plain text and set up no folders, so a new rule needs only a new row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/path_key.h"

namespace ruvo {
namespace {

TEST(PathKey, Table) {
  struct Case {
    std::string path;
    std::string key;
  };
  // The rows fix the order of the steps. Slashes turn into backslashes before the prefix is looked
  // for, or "//?/UNC/" would not match, and lower-casing comes after it, since a lower-case "unc"
  // loses only the four characters in front. Trailing separators go even after a bare drive, and a
  // byte that is not UTF-8 becomes U+FFFD.
  const std::vector<Case> cases = {
      {"C:/Games/GTA San Andreas/", R"(c:\games\gta san andreas)"},
      {R"(c:\games\gta san andreas)", R"(c:\games\gta san andreas)"},
      {R"(\\?\C:\Games\GTA)", R"(c:\games\gta)"},
      {R"(\\?\UNC\Server\Share\GTA\)", R"(\\server\share\gta)"},
      {"//?/UNC/Server/Share", R"(\\server\share)"},
      {R"(\\?\unc\server\x)", R"(unc\server\x)"},  // the prefix is matched exactly
      {R"(\\Server\Share\)", R"(\\server\share)"},
      {R"(C:\)", "c:"},
      {R"(\\\/)", ""},
      {"", ""},
      {R"(C:\a\\\)", R"(c:\a)"},
      // Full Unicode lower-casing; Korean has no case.
      {"C:\\\xC4\xB0STANBUL", "c:\\i\xCC\x87stanbul"},                      // İ -> i + U+0307
      {"D:\\\xCE\x91\xCE\x98\xCE\x97\xCE\x9D\xCE\x91", "d:\\\xCE\xB1\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xB1"},  // ΑΘΗΝΑ
      {"D:\\\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "d:\\\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ, final sigma
      {"C:\\\xD0\x98\xD0\x93\xD0\xA0\xD0\xAB\\GTA", "c:\\\xD0\xB8\xD0\xB3\xD1\x80\xD1\x8B\\gta"},  // ИГРЫ
      {"C:\\\xEA\xB2\x8C\xEC\x9E\x84\\GTA", "c:\\\xEA\xB2\x8C\xEC\x9E\x84\\gta"},  // 게임
      {"C:\\\xC3\x89T\xC3\x89", "c:\\\xC3\xA9t\xC3\xA9"},                       // ÉTÉ
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                                         // fullwidth A
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                                 // Deseret, above U+FFFF
      {"C:\\Bad\xFF", "c:\\bad\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client::path_key(c.path), c.key) << c.path;
  }
}

TEST(PathRiskClasses, Table) {
  using Classes = std::vector<client::PathRiskClass>;
  struct Case {
    std::string path;
    Classes classes;
  };
  // Whole vectors are compared, so the order program_files, onedrive, non_ascii counts. The
  // Program Files names must fill a whole path component, while a component need only begin with
  // OneDrive, which lets a company suffix through but not "MyOneDrive".
  const std::vector<Case> cases = {
      {R"(C:\Program Files\Rockstar Games\GTA San Andreas)", {"program_files"}},
      {R"(D:\Program Files (x86)\GTA)", {"program_files"}},
      {"C:/PROGRAM FILES/GTA", {"program_files"}},
      {"program files", {"program_files"}},
      {"C:\\Users\\player\\OneDrive\\\xEB\xAC\xB8\xEC\x84\x9C\\GTA", {"onedrive", "non_ascii"}},
      {R"(C:\Users\p\OneDrive - Company Name\GTA)", {"onedrive"}},
      {R"(C:\Users\p\ONEDRIVE)", {"onedrive"}},
      {"C:\\Program Files\\OneDrive\\\xEA\xB2\x8C\xEC\x9E\x84",
       {"program_files", "onedrive", "non_ascii"}},
      {R"(D:\MyProgram Files\GTA)", {}},
      {R"(D:\Program Files x86\GTA)", {}},
      {R"(C:\Users\p\MyOneDrive\GTA)", {}},
      {R"(D:\Games\GTA)", {}},
      {"", {}},
      {"C:\\G\xC3\x89", {"non_ascii"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client::path_risk_classes(c.path), c.classes) << c.path;
  }
}

}  // namespace
}  // namespace ruvo
