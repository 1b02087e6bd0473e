// The page brings up its compatibility and DirectX cards when an error text contains
// one of the substrings listed in the page's own key file. These tests read that file
// and check the back end's texts still contain each substring.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "game/game.h"
#include "os/registry.h"
#include "support/world_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace game = ruvo::game;
namespace reg = ruvo::os::registry;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::map<std::string, std::string> page_keys() {
  const auto j = nlohmann::json::parse(read_all(fs::path(RUVO_SOURCE_DIR) / "ui/src/lib/back_end_keys.json"));
  return j.get<std::map<std::string, std::string>>();
}

TEST(PageKeys, FileHoldsTheTwoCardKeys) {
  const auto keys = page_keys();
  ASSERT_TRUE(keys.contains("compat"));
  ASSERT_TRUE(keys.contains("directx"));
  for (const auto& [name, key] : keys) EXPECT_FALSE(key.empty()) << name;
}

// Every key is said by some string literal of the back end (its services and its commands).
TEST(PageKeys, EveryKeyIsInABackEndText) {
  std::string literals;
  const std::regex literal(R"re("(?:[^"\\\n]|\\.)*")re");
  for (const char* dir : {"core", "commands"}) {
    const fs::path top = fs::path(RUVO_SOURCE_DIR) / dir;
    if (!fs::is_directory(top)) continue;
    for (const auto& e : fs::recursive_directory_iterator(top)) {
      if (e.path().extension() != ".cpp" && e.path().extension() != ".h") continue;
      const std::string text = read_all(e.path());
      for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) literals += it->str();
    }
  }
  for (const auto& [name, key] : page_keys()) EXPECT_NE(literals.find(key), std::string::npos) << name << ": " << key;
}

class PageKeysWorld : public ruvo::test::WorldTest {};

TEST_F(PageKeysWorld, MissingRuntimeErrorCarriesTheDirectxKey) {
  world.write_file(R"(C:\Games\GTA\gta_sa.exe)", "x");
  world.write_file(R"(C:\Games\GTA\bass.dll)", "bass");
  std::filesystem::create_directories(world.native(R"(C:\Windows\System32)"));
  const auto text = game::check_runtime_dlls(R"(C:\Games\GTA)");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(page_keys().at("directx")), std::string::npos) << *text;
}

// The clean-up's own failure keeps the compatibility card offered.
TEST_F(PageKeysWorld, CompatCleanUpFailureCarriesTheCompatKey) {
  world.set_env("APPDATA", R"(C:\Users\p\AppData\Roaming)");
  const std::string exe = "C:\\Games\\\"GTA\"\\gta_sa.exe";
  ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, reg::View::Wow64_64,
                             R"(Software\Microsoft\Windows NT\CurrentVersion\AppCompatFlags\Layers)", exe,
                             reg::Value::sz("RUNASADMIN"))
                  .has_value());
  const auto r = game::clear_compat_layers(exe);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find(page_keys().at("compat")), std::string::npos) << r.error();
}

}  // namespace
