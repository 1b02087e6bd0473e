// What the launcher relies on of environment expansion (a REG_EXPAND_SZ value such as the
// SA-MP client's gta_sa_exe), against the stand-in on Linux and ExpandEnvironmentStringsW
// under wine: each %NAME% that is set becomes its value, whatever the case of the name, and
// anything else stays as written.
#include <gtest/gtest.h>

#include <string>

#include "os/env.h"

namespace env = ruvo::os::env;

namespace {

TEST(EnvContract, ExpandReplacesSetNamesAndKeepsTheRest) {
  const auto path = env::get("PATH");
  ASSERT_TRUE(path && !path->empty()) << "PATH is not set";
  ASSERT_FALSE(env::get("RUVO_CONTRACT_NOT_SET").has_value());
  struct Case {
    std::string text;
    std::string expanded;
  };
  const Case cases[] = {
      {"%PATH%\\gta_sa.exe", *path + "\\gta_sa.exe"},
      {"x%path%y%Path%", "x" + *path + "y" + *path},
      {"%RUVO_CONTRACT_NOT_SET%\\게임", "%RUVO_CONTRACT_NOT_SET%\\게임"},
      {"C:\\Games\\100% GTA", "C:\\Games\\100% GTA"},
      {"C:\\게임\\gta_sa.exe", "C:\\게임\\gta_sa.exe"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(env::expand(c.text), c.expanded) << c.text;
}

}  // namespace
