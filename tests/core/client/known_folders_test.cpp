/*
 * Checks how known folder paths are read from the facts.json of a temporary world, which stands in
 * for what Windows reports. Tests write that file and then ask for single folders or lists;
 * unusable entries are left out instead of causing an error.
 */
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "client/boot_state.h"
#include "client/known_folders.h"
#include "support/world_fixture.h"

namespace ruvo {
namespace {

using os::session::KnownFolder;

class KnownFoldersTest : public test::WorldTest {
 protected:
  void write_facts(std::string_view json) const {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // client reads it.
    std::ofstream(world.root() + "/facts.json", std::ios::binary) << json;
  }
};

TEST_F(KnownFoldersTest, ReportedFoldersInTheirOrder) {
  write_facts(R"({
    "known_folders": {
      "desktop": "C:\\Users\\p\\Desktop",
      "documents": "\\\\nas\\gone\\Documents",
      "pictures": "C:\\Users\\p\\Pictures",
      "music": 5,
      "favorites": "C:\\Users\\p\\Favorites",
      "local_app_data": "C:\\Users\\p\\AppData\\Local",
      "downloads": "D:\\Downloads",
      "profile": "C:\\Users\\p"
    }
  })");
  EXPECT_EQ(client::desktop_folder(), R"(C:\Users\p\Desktop)");
  // A folder redirected to a share that does not exist is still reported.
  EXPECT_EQ(client::documents_folder(), R"(\\nas\gone\Documents)");
  // The order is the function's own: documents precede the desktop although the JSON lists them
  // the other way. Music is skipped because its value is a number.
  const std::vector<std::string> user = {R"(\\nas\gone\Documents)", R"(C:\Users\p\Desktop)",
                                         R"(C:\Users\p\Pictures)", R"(C:\Users\p\Favorites)"};
  EXPECT_EQ(client::user_known_folders(), user);

  const std::array asked{KnownFolder::LocalAppData, KnownFolder::Videos, KnownFolder::Desktop,
                         KnownFolder::RoamingAppData, KnownFolder::Profile, KnownFolder::Downloads};
  // Here the order is that of the request; Videos and RoamingAppData are not in the facts and
  // leave no gap.
  const std::vector<std::string> found = {R"(C:\Users\p\AppData\Local)", R"(C:\Users\p\Desktop)",
                                          R"(C:\Users\p)", R"(D:\Downloads)"};
  EXPECT_EQ(client::known_folder_paths(asked), found);
}

TEST_F(KnownFoldersTest, LongestPathIs32766Units) {
  const std::string prefix = "C:/";
  // U+1F600 takes two UTF-16 units.
  const std::string at_limit = prefix + std::string(32761, 'a') + "\xF0\x9F\x98\x80";
  const std::string over_limit = prefix + std::string(32762, 'a') + "\xF0\x9F\x98\x80";
  write_facts(R"({"known_folders": {"desktop": ")" + at_limit + R"(", "documents": ")" +
              over_limit + R"("}})");
  EXPECT_EQ(client::desktop_folder(), at_limit);
  EXPECT_EQ(client::documents_folder(), std::nullopt);
}

TEST_F(KnownFoldersTest, MissingOrBrokenFactsGiveNothing) {
  // From an empty file through cut-off JSON and wrong types to valid JSON that lacks the
  // known_folders key.
  const std::vector<std::string> facts = {"", "{", "[]", R"({"known_folders": []})",
                                          R"({"other": {"desktop": "C:\\x"}})"};
  EXPECT_EQ(client::desktop_folder(), std::nullopt);  // no facts file at all
  for (const std::string& text : facts) {
    write_facts(text);
    EXPECT_EQ(client::desktop_folder(), std::nullopt) << text;
    EXPECT_TRUE(client::user_known_folders().empty()) << text;
  }
}

}  // namespace
}  // namespace ruvo
