// A temporary world for the repair tools: the player's folders, the settings with a GTA
// folder, and calls through the dispatcher with an event recorder as the application.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "config/state.h"
#include "os/fs.h"
#include "recorder.h"
#include "support/standin.h"
#include "support/world_fixture.h"

namespace ruvo::test {

// Tests derive from this and can pass other drive letters to the constructor; the default gives a
// world with drive C only. A fixture that overrides SetUp has to call this one, since log_text()
// and the profile paths rely on the folders set there.
class RepairWorld : public ::testing::Test {
 protected:
  explicit RepairWorld(std::string_view drives = "c") : world(drives) {}

  void SetUp() override {
    world.set_env("APPDATA", std::string(R"(C:\Users\gamer\AppData\Roaming)"));
    world.set_env("LOCALAPPDATA", std::string(R"(C:\Users\gamer\AppData\Local)"));
    world.set_env("USERPROFILE", std::string(R"(C:\Users\gamer)"));
    world.set_env("TMP", std::string(R"(C:\Users\gamer\AppData\Local\Temp)"));
    world.set_env("TEMP", std::nullopt);
    world.set_env("XDG_CONFIG_HOME", std::nullopt);
    world.set_env("OneDrive", std::nullopt);
    set_facts(world, {{"known_folders", {{"documents", R"(C:\Users\gamer\Documents)"}}}});
  }
  // The faults live in os::fs and not in the fixture, so one left set would reach the next test.
  // GoogleTest runs TearDown even after a fatal failure in the test body.
  void TearDown() override { os::fs::clear_faults(); }

  // A GTA folder holding gta_sa.exe, saved as the settings' GTA folder.
  void use_gta(const std::string& folder) {
    world.write_file(folder + R"(\gta_sa.exe)", "MZ stand-in");
    // Loads first and changes one field, so settings a test saved earlier are kept.
    commands::Saved saved = commands::load_state();
    saved.gta_dir = folder;
    // ASSERT leaves only this helper; the calling test carries on after a failed save.
    ASSERT_TRUE(commands::save_state(saved));
  }
  std::optional<std::string> saved_gta() { return commands::load_state().gta_dir; }

  Answer call(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    auto recorder = start(name, std::move(args));
    return recorder->wait(std::chrono::seconds(60));
  }
  std::shared_ptr<Recorder> start(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    auto recorder = std::make_shared<Recorder>();
    // EXPECT, because ASSERT cannot be used in a function that returns a value. After a refused
    // name call() still goes on to wait.
    EXPECT_TRUE(dispatcher.invoke(name, std::move(args), recorder, events)) << name;
    return recorder;
  }
  // Has to match the APPDATA value given in SetUp.
  std::string log_text() const { return world.read_file(R"(C:\Users\gamer\AppData\Roaming\RUVO Launcher\launcher.log)"); }
  bool exists(std::string_view windows_path) const { return std::filesystem::exists(world.native(windows_path)); }
  static std::string json_text(std::string_view text) { return nlohmann::json(text).dump(); }

  TempWorld world;
  std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
  commands::Ctx ctx;
  commands::Runtime runtime;
  // Declared after ctx and runtime because members are initialised in declaration order and the
  // dispatcher is built from both.
  commands::Dispatcher dispatcher{ctx, runtime};
};

}  // namespace ruvo::test
