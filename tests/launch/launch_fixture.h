// A world with a GTA folder holding the stand-in game as gta_sa.exe, the SA-MP files the
// game start and the VirtualStore guard look for, and the settings and log folders.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/standin.h"
#include "support/world_fixture.h"

namespace ruvo::test {

inline constexpr std::string_view kGta = R"(C:\Games\GTA San Andreas)";
inline constexpr std::string_view kLocal = R"(C:\Users\p\AppData\Local)";

class LaunchWorldTest : public WorldTest {
 protected:
  void SetUp() override {
    world.set_env("APPDATA", R"(C:\Users\p\AppData\Roaming)");
    world.set_env("LOCALAPPDATA", std::string(kLocal));
    world.set_env("USERPROFILE", R"(C:\Users\p)");
    world.set_env("USERNAME", "p");
    set_facts(world, {{"known_folders", {{"documents", R"(C:\Users\p\Documents)"}}}});
    install_program(world, "standin_game", gta("gta_sa.exe"));
    world.write_file(gta("samp.dll"), "samp library");
    world.write_file(gta("bass.dll"), "bass library");
    world.write_file(R"(C:\Windows\System32\d3dx9_25.dll)", "d3dx");
    for (const char* f : {"SAMP.ide", "SAMP.img", "SAMP.ipl", "SAMPCOL.img", "CUSTOM.ide", "custom.img", "blanktex.txd",
                          "samaps.txd"})
      world.write_file(gta(std::string("SAMP\\") + f), "x");
    script({{"modules", {"d3d9.dll", "vorbisFile.dll"}}});
  }

  static std::string gta(std::string_view rel) { return std::string(kGta) + "\\" + std::string(rel); }
  // The stand-in game's script for its next start.
  void script(const nlohmann::json& script) const { world.write_file(gta("standin_game.json"), script.dump()); }
  // What the stand-in game recorded of its start; null until it has written it.
  nlohmann::json record() const {
    auto text = world.read_file(gta("standin_game.record.json"));
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
  }
  std::string log_text() const { return world.read_file(R"(C:\Users\p\AppData\Roaming\RUVO Launcher\launcher.log)"); }
  std::string stop_marker() const { return world.read_file(std::string(kLocal) + R"(\RUVO\launcher_stop.json)"); }
};

}  // namespace ruvo::test
