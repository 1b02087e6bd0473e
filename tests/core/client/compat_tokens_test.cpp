/*
 * Table tests for the helpers that pick apart compatibility layer strings: one judges a single
 * token, the others split a whole value, then report harmful tokens, drop them or extract the DPI
 * ones. A last test covers the uppercase helper, which must leave non-ASCII bytes alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/compat_tokens.h"
#include "util/util.h"

namespace ruvo {
namespace {

TEST(CompatTokens, HarmfulTable) {
  // RUNASADMIN must match as a whole, so RUNASADMINX passes, while WIN and VISTA match as
  // prefixes, so WIN alone is harmful but XWIN is not. Case does not matter.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"RUNASADMIN", true}, {"runasadmin", true}, {"WinXPSp3", true}, {"win7rtm", true},
      {"WIN8RTM", true},    {"WIN", true},        {"VistaSP2", true}, {"VISTA", true},
      {"WI", false},        {"VIST", false},      {"RUNAS", false},   {"~", false},
      {"HIGHDPIAWARE", false}, {"RUNASADMINX", false}, {"XWIN", false}, {"", false},
  };
  for (const auto& [token, harmful] : cases) EXPECT_EQ(client::is_harmful_compat_token(token), harmful) << token;
}

TEST(CompatTokens, ValueHelpersTable) {
  struct Case {
    std::string value;
    bool harmful;
    std::string dropped;
    std::string dpi;
  };
  // Dropping keeps the spelling and order of the remaining tokens but joins them with single
  // spaces. The DPI list is uppercased and names a repeated token once, at its first place. In the
  // last row the literal is split because B is a hex digit and would otherwise join the \xFF
  // escape.
  const std::vector<Case> cases = {
      {"~  RUNASADMIN  HIGHDPIAWARE", true, "~ HIGHDPIAWARE", "HIGHDPIAWARE"},
      {"RUNASADMIN WINXPSP3", true, "", ""},
      {"~ highdpiaware GDIDPISCALING HighDpiAware", false, "~ highdpiaware GDIDPISCALING HighDpiAware",
       "HIGHDPIAWARE GDIDPISCALING"},
      {"~ DPIUNAWARE", false, "~ DPIUNAWARE", "DPIUNAWARE"},
      // Tabs, line breaks and Unicode white space (no-break space, ideographic space) separate.
      {"~\tRUNASADMIN\r\nHIGHDPIAWARE", true, "~ HIGHDPIAWARE", "HIGHDPIAWARE"},
      {"~\xC2\xA0Win7RTM\xE3\x80\x80GDIDPISCALING", true, "~ GDIDPISCALING", "GDIDPISCALING"},
      {"", false, "", ""},
      {"   ", false, "", ""},
      // Ill-formed UTF-8 is part of a token, never a separator.
      {"A\xFF" "B RUNASADMIN", true, "A\xFF" "B", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client::has_harmful_compat_token(c.value), c.harmful) << c.value;
    EXPECT_EQ(client::drop_harmful_compat_tokens(c.value), c.dropped) << c.value;
    EXPECT_EQ(client::dpi_layer_tokens(c.value), c.dpi) << c.value;
  }
}

TEST(AsciiUppercase, OnlyAsciiLettersChange) {
  EXPECT_EQ(util::ascii_uppercase("abc XYZ 09_\xC3\xA9"), "ABC XYZ 09_\xC3\xA9");  // é stays
  EXPECT_EQ(util::ascii_uppercase(""), "");
}

}  // namespace
}  // namespace ruvo
