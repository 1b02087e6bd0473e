// A temporary world for the main screen's commands, driven through the dispatcher: the
// player's folders, a loopback HTTPS file server, a loopback UDP game server and the
// test keys of the signed documents.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "commands/helpers.h"
#include "commands/main_jobs.h"
#include "recorder.h"
#include "support/http_server.h"
#include "support/player_world.h"
#include "support/signing.h"
#include "support/standin.h"
#include "support/udp_query_server.h"
#include "support/world_fixture.h"

namespace ruvo::test {

inline constexpr const char* USER_FILES = R"(C:\Users\p\Documents\GTA San Andreas User Files)";
// "한글" as the game server sends it (CP949).
inline const std::string SERVER_NAME_CP949 = "\xC7\xD1\xB1\xDB";

class MainScreenTest : public WorldTest {
 protected:
  void SetUp() override {
    set_player(world);
    // The launcher in this process finds its folders as on Windows.
    world.set_env("HOME", std::nullopt);
    world.set_env("XDG_CONFIG_HOME", std::nullopt);
    use_loopback_services(world, key, files, game);
    game.set_hostname(SERVER_NAME_CP949);
    // Process-wide and never lowered by the launcher; other tests in this process raise it.
    commands::LAUNCHER_OUTDATED = false;
    // What a process logs once: this test sees it logged as the first of its process would.
    commands::forget_cfa_logged();
    commands::forget_user_files_logged();
  }

  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto recorder = std::make_shared<Recorder>();
    EXPECT_TRUE(dispatcher.invoke(name, std::move(args), recorder, events));
    return recorder->wait();
  }

  // A GTA folder with a gta_sa.exe of `exe_size` bytes (sparse), saved as the chosen one
  // when `save`.
  void make_gta(const std::string& folder, std::uint64_t exe_size = 14'383'616, bool save = true) {
    world.write_file(folder + R"(\gta_sa.exe)", "MZ");
    std::filesystem::resize_file(world.native(folder + R"(\gta_sa.exe)"), exe_size);
    if (save) world.write_file(STATE_JSON, nlohmann::json{{"gta_dir", folder}}.dump());
  }

  std::string log_text() const { return world.read_file(LAUNCHER_LOG); }
  nlohmann::json state_file() const { return nlohmann::json::parse(world.read_file(STATE_JSON)); }

  // The answer with the round trip, the one value that differs from run to run, set to 0.
  static std::string without_rtt(const std::string& json) {
    return std::regex_replace(json, std::regex(R"("rtt_ms":[0-9]+)"), R"("rtt_ms":0)");
  }

  SigningKey key = make_signing_key();
  HttpServer files;
  SampQueryServer game;
  std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
  commands::Ctx ctx;
  commands::Runtime runtime;
  commands::Dispatcher dispatcher{ctx, runtime};
};

}  // namespace ruvo::test
