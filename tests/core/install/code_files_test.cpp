/*
 * Runs one table of relative paths through `is_code_file` to pin which ones count as code,
 * whatever their case or slash direction.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/code_files.h"

namespace ruvo {
namespace {

// Folders match whole names from the start of the path, so `ruvo/binx` and `other/ruvo/bin` stay
// out.
TEST(IsCodeFile, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"samp.dll", true},
      {"SAMP.DLL", true},
      {"dinput8.dll", true},
      {"ruvo/config/patches.json", true},
      {R"(RUVO\Config\Patches.json)", true},
      {R"(RUVO\BIN\LIBCEF.DLL)", true},
      {"ruvo/bin/sub/dir/x.dll", true},
      {"samp.dll.bak", false},
      {"ruvo/bin/readme.txt", false},
      {"ruvo/binx/a.dll", false},
      {"other/ruvo/bin/a.dll", false},
      {"bin/a.dll", false},
      {"SAMP/samp.dll", false},
      {"", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(install::is_code_file(path), want) << path;
}

}  // namespace
}  // namespace ruvo
