/*
 * Runs tables of texts through crash::scrub, crash::scrub_user and crash::replace_ci and compares
 * the exact results. The expected texts show the order of the steps: the profile path first, then
 * the user name, then other absolute paths, each working on the output of the one before.
 * scrub_user covers the first two steps, and replace_ci is a replacement that ignores ASCII case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crash/crash.h"

namespace ruvo {
namespace {

TEST(Scrub, Table) {
  struct Case {
    std::string text;
    std::string profile;
    std::string user;
    std::string scrubbed;
  };
  // The trailing separator has to be dropped before the search, as the results keep the separator
  // that follows %USERPROFILE%.
  const std::string gamer_home = R"(C:\Users\gamer\)";
  // Odd results come from the step order: doubled separators leave \\x behind the placeholder,
  // which then looks like a network path and becomes <path>. Names of one character are skipped,
  // counted in characters and not bytes: a single three-byte Korean syllable stays, two are
  // replaced. A blank ends a path only before certain characters, such as an opening bracket, and
  // a colon does so before a blank but not inside C:\x:y.
  const std::vector<Case> cases = {
      // Profile path in its three forms, compared without ASCII case.
      {R"(c:\users\GAMER\Documents\a.txt)", gamer_home, "gamer", R"(%USERPROFILE%\Documents\a.txt)"},
      {"C:/Users/gamer/x", gamer_home, "gamer", "%USERPROFILE%/x"},
      {R"(C:\\Users\\gamer\\x)", gamer_home, "gamer", "%USERPROFILE%<path>"},
      {R"(at C:\Users\gamer)", R"(C:\Users\gamer\\/)", "", "at %USERPROFILE%"},
      // User name anywhere, also inside words and the placeholder.
      {"gamers", gamer_home, "gamer", "<user>s"},
      {"GamerXgamer", "", "gamer", "<user>X<user>"},
      {R"(C:\Users\user\a)", R"(C:\Users\user)", "user", "%<user>PROFILE%\\a"},
      {"x marks xx", "", "x", "x marks xx"},
      {"\xEA\xB0\x80 \xEA\xB0\x80\xEB\x82\x98", "", "\xEA\xB0\x80", "\xEA\xB0\x80 \xEA\xB0\x80\xEB\x82\x98"},
      {"\xEA\xB0\x80\xEB\x82\x98!", "", "\xEA\xB0\x80\xEB\x82\x98", "<user>!"},
      {"gamer", "", "", "gamer"},
      // A profile path made only of separators, or empty, is never replaced.
      {R"(a\/b)", R"(\/)", "", R"(a\/b)"},
      {"/home", "/", "", "/home"},
      // Any other absolute path.
      {R"(C:\Program Files (x86)\Steam)", "", "", R"(<path> (x86)\Steam)"},
      {"D:/GTA/gta_sa.exe: access denied", "", "", "<path>: access denied"},
      {R"(open \\server\share\f failed)", "", "", "open <path>"},
      {"visit https://ruvo.kr/news (today)", "", "", "visit http<path> (today)"},
      {"C:", "", "", "C:"},
      {"C:x and C:", "", "", "C:x and C:"},
      {R"(ends C:\)", "", "", "ends <path>"},
      {R"(path "C:\a b" done)", "", "", R"(path "<path>" done)"},
      {"C:\\a\nD:\\b", "", "", "<path>\n<path>"},
      {"C:\\a\r\nx", "", "", "<path>\r\nx"},
      {R"(C:\a'b)", "", "", "<path>'b"},
      {R"(C:\a ;x C:\b ,y)", "", "", "<path> ;x <path> ,y"},
      {R"(C:\a b c )", "", "", "<path>"},
      {R"(C:\x:y)", "", "", "<path>"},
      {R"("C:\a"D:\b)", "", "", R"("<path>"<path>)"},
      // The three opening bytes are never examined as an end.
      {R"(C:\"x)", "", "", R"(<path>"x)"},
      {"a \\\\\nb", "", "", "a <path>"},
      {R"(\\)", "", "", R"(\\)"},
      {R"(\\\)", "", "", "<path>"},
      {"1:\\a", "", "", "1:\\a"},
      {"C:\\\xEB\xAC\xB8\xEC\x84\x9C\\x: gone", "", "", "<path>: gone"},
      {"", gamer_home, "gamer", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crash::scrub(c.text, c.profile, c.user), c.scrubbed)
        << "text " << c.text << " profile " << c.profile << " user " << c.user;
  }
}

// D:\y stays because the general path step isn't part of scrub_user; an empty profile and name
// turn off the other two.
TEST(Scrub, UserHalfLeavesOtherPathsAlone) {
  EXPECT_EQ(crash::scrub_user(R"(C:\Users\gamer\x D:\y gamer)", R"(C:\Users\gamer)", "gamer"),
            R"(%USERPROFILE%\x D:\y <user>)");
  EXPECT_EQ(crash::scrub_user(R"(D:\y)", "", ""), R"(D:\y)");
}

TEST(ReplaceCi, FoldsOnlyAsciiAndNeverOverlaps) {
  struct Case {
    std::string text;
    std::string needle;
    std::string replacement;
    std::string result;
  };
  // The search goes on behind each match, so aaa with needle aa gives xa. An empty needle changes
  // nothing. The split literals matter: in \x89A the A would be read as another hex digit.
  const std::vector<Case> cases = {
      {"", "a", "b", ""},
      {"abc", "", "X", "abc"},
      {"aAa", "a", "b", "bbb"},
      {"aaaa", "aa", "x", "xx"},
      {"aaa", "aa", "x", "xa"},
      {"Hello HELLO hello", "hELLo", "hi", "hi hi hi"},
      {"\xC3\x89" "A", "\xC3\xA9" "a", "x", "\xC3\x89" "A"},  // É is not folded to é
      {"x\xC3\x89" "Ay", "\xC3\x89" "a", "-", "x-y"},
      {"abc", "abcd", "x", "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crash::replace_ci(c.text, c.needle, c.replacement), c.result) << c.text;
  }
}

}  // namespace
}  // namespace ruvo
