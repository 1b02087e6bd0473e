// The command `launch` on Win32, every step for real: the Linux file server (started by
// install_check.sh) publishes a signed release whose samp.dll is the test library; the launch
// installs it over Schannel into a GTA folder of the wine prefix holding the stand-in game,
// verifies it, starts the game with the name and the server to play on, loads the installed
// samp.dll into it by a remote thread and hands the game over: the report of the attempt and
// the game watcher's two, all received by the server.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/recorder.h"
#include "commands/tasks.h"
#include "config/state.h"
#include "guard/guard.h"
#include "hash/hash.h"
#include "launch/attempt.h"
#include "launch/handoff.h"
#include "os/env.h"
#include "os/process.h"
#include "os/win32/wide.h"
#include "support/launch_steps.h"
#include "win_support.h"

namespace commands = ruvo::commands;
namespace launch = ruvo::launch;
namespace proc = ruvo::os::process;
namespace stdfs = std::filesystem;
namespace win = ruvo::test::win;
using namespace std::chrono_literals;
using ruvo::os::win32::to_utf8;
using ruvo::os::win32::to_wide;

namespace {

class WineLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    root = win::own_temp_folder(L"RUVO 실행");
    gta = root / L"GTA San Andreas 한글";
    stdfs::create_directories(gta);
    win::place_standin_game(gta);
    std::ofstream(gta / L"bass.dll") << "bass";  // the runtime check looks for it only
    // SA-MP's own files, which the player installed with SA-MP: their presence is checked.
    stdfs::create_directories(gta / L"SAMP");
    for (const std::string_view name : ruvo::guard::REQUIRED_SAMP_FILES)
      std::ofstream(gta / to_wide(name)) << "samp";
    directx.emplace();
    ASSERT_TRUE(directx->error().empty()) << directx->error();
    // This test's own player: settings, log and downloaded runtime packs under its folder.
    env.emplace_back(std::make_unique<win::EnvChange>(L"APPDATA", (root / L"Roaming").wstring()));
    env.emplace_back(std::make_unique<win::EnvChange>(L"LOCALAPPDATA", (root / L"Local").wstring()));
    env.emplace_back(std::make_unique<win::EnvChange>(L"RUVO_TEST_PLAY_HOST", L"127.0.0.1"));
    env.emplace_back(std::make_unique<win::EnvChange>(L"RUVO_TEST_PLAY_PORT", L"7797"));
    commands::Saved saved;
    saved.gta_dir = to_utf8(gta.wstring());
    saved.name = "Kim_Minsu";
    ASSERT_TRUE(commands::save_state(saved));
    commands::set_launch_body(&launch::launch_command);
    // The client probe is left out (its programs are not of this test); the end is the real one.
    previous_hooks = launch::set_handoff_hooks({[this](commands::Ctx&) { ++starts; },
                                                [this](const launch::AttemptEnd& end) {
                                                  ends.push_back(end);
                                                  launch::finish_attempt(end);
                                                }});
  }
  void TearDown() override {
    launch::set_handoff_hooks(previous_hooks);
    if (HasFailure()) std::printf("launcher.log:\n%s\n", log_text().c_str());
    if (game) {
      (void)game->terminate(1);
      (void)game->wait(60s);
    }
    env.clear();
    std::error_code ec;
    stdfs::remove_all(root, ec);
  }

  std::string log_text() const { return win::slurp(root / L"Roaming" / L"RUVO Launcher" / L"launcher.log"); }
  // The first `count` launch reports the server received, in order; fails the test when they
  // did not all come within the limit.
  std::vector<nlohmann::json> wait_for_reports(std::size_t count) const {
    const stdfs::path folder = to_wide(win::need_env("RUVO_TEST_REPORTS"));
    std::vector<nlohmann::json> out;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (out.size() < count) {
      const stdfs::path next = folder / (std::to_wstring(out.size() + 1) + L".json");
      if (stdfs::exists(next)) {
        out.push_back(nlohmann::json::parse(win::slurp(next), nullptr, false));
      } else if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "only " << out.size() << " of " << count << " launch reports came";
        break;
      } else {
        std::this_thread::sleep_for(20ms);
      }
    }
    return out;
  }
  ruvo::test::Answer call(const std::string& name, nlohmann::json args) {
    auto recorder = std::make_shared<ruvo::test::Recorder>();
    EXPECT_TRUE(dispatcher.invoke(name, std::move(args), recorder, events));
    return recorder->wait(180s);
  }

  stdfs::path root;
  stdfs::path gta;
  std::vector<std::unique_ptr<win::EnvChange>> env;
  std::optional<win::DirectxRuntime> directx;
  std::optional<proc::Process> game;
  launch::HandoffHooks previous_hooks;
  int starts = 0;
  std::vector<launch::AttemptEnd> ends;
  std::shared_ptr<ruvo::test::EventRecorder> events = std::make_shared<ruvo::test::EventRecorder>();
  commands::Ctx ctx;
  commands::Runtime runtime;
  commands::Dispatcher dispatcher{ctx, runtime};
};

TEST_F(WineLaunch, InstallsStartsTheGameWithTheInstalledSampAndHandsItOver) {
  // Wine's sound outputs depend on the machine; the player's "launch anyway" takes that
  // question out of this test.
  const auto answer = call("launch", {{"ignoreAudio", true}});
  ASSERT_EQ(answer, ruvo::test::ok(R"({"audio_missing":false,"warning":null})"));

  ASSERT_EQ(ends.size(), 1u);
  const launch::AttemptEnd& end = ends[0];
  ASSERT_TRUE(end.pid.has_value());
  auto opened = proc::Process::open(*end.pid);
  ASSERT_TRUE(opened) << opened.error().text();
  game.emplace(std::move(*opened));

  // The game: the SA-MP command line, and the samp.dll the launch installed loaded into it.
  EXPECT_EQ(win::slurp(gta / L"record.txt"), "-c\n-n\nKim_Minsu\n-h\n127.0.0.1\n-p\n7797\n");
  EXPECT_EQ(win::slurp(gta / L"samp.dll.loaded"), std::to_string(*end.pid));
  EXPECT_EQ(ruvo::hash::sha256_hex(win::slurp(gta / L"samp.dll")),
            ruvo::hash::sha256_hex(win::slurp(win::beside_test(L"test_library.dll"))));
  EXPECT_EQ(commands::load_state().manifest_version, std::optional<std::uint64_t>(12));

  EXPECT_EQ(ruvo::test::step_lines(log_text()), ruvo::test::installing_launch_steps());

  // What the hand-off is given.
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(end.booked, (launch::BookedStep{"handoff", ""}));
  EXPECT_EQ(end.report_code(), "");
  EXPECT_FALSE(end.stopped);
  EXPECT_EQ(end.laa_patch, "skipped_not_us");  // the stand-in is no 1.0 US executable

  // The stock-file report went to the page with the folder it is of.
  bool checked = false;
  {
    std::lock_guard hold(events->mutex_);
    for (const auto& [name, payload] : events->events) {
      if (name != "gamecheck://result") continue;
      checked = true;
      EXPECT_EQ(nlohmann::json::parse(payload)["gta_dir"], to_utf8(gta.wstring()));
    }
  }
  EXPECT_TRUE(checked);

  // The hand-off: its report, then the watcher's once the client says the game is in play,
  // then the last once the game has ended. Each report waits for the one before: the watcher
  // reports nothing before the client's status or the game's end.
  const auto handoff = wait_for_reports(1);
  ASSERT_EQ(handoff.size(), 1u);
  EXPECT_EQ(handoff[0]["phase"], "handoff");
  EXPECT_EQ(handoff[0]["outcome"], "ok");
  EXPECT_EQ(handoff[0]["step"], "handoff");
  EXPECT_EQ(handoff[0]["error_code"], "");
  EXPECT_EQ(handoff[0]["player_name"], "Kim_Minsu");
  EXPECT_EQ(handoff[0]["manifest_version"], "12");
  EXPECT_EQ(handoff[0]["env"]["laa_patch"], "skipped_not_us");
  const nlohmann::json status = {{"stage", "in_game"}, {"exit", "running"}, {"pid", *end.pid}};
  stdfs::create_directories(gta / L"RUVO" / L"logs");
  std::ofstream(gta / L"RUVO" / L"logs" / L"boot_state.part") << status.dump();
  stdfs::rename(gta / L"RUVO" / L"logs" / L"boot_state.part", gta / L"RUVO" / L"logs" / L"boot_state.json");
  const auto in_play = wait_for_reports(2);
  ASSERT_EQ(in_play.size(), 2u);
  EXPECT_EQ(in_play[1]["phase"], "final");
  EXPECT_EQ(in_play[1]["game_stage"], "in_game");
  EXPECT_EQ(in_play[1]["game_alive"], true);
  EXPECT_EQ(in_play[1]["outcome"], "ok");

  win::tell_game_to_quit(gta, "23");
  ASSERT_TRUE(game->wait(60s).value_or(false));
  EXPECT_EQ(game->exit_code(), 23);
  const auto ended = wait_for_reports(3);
  ASSERT_EQ(ended.size(), 3u);
  EXPECT_EQ(ended[2]["phase"], "end");
  EXPECT_EQ(ended[2]["game_alive"], false);
  for (const auto& report : ended) EXPECT_EQ(report["attempt_id"], end.attempt_id) << report;
}

}  // namespace
