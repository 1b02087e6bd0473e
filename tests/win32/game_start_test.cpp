// The game start on Win32, first as the launch pipeline drives it through os/process.h, then
// through the pipeline itself: the stand-in gta_sa.exe started with the name, host and port
// in its GTA folder, the wait for its sound module, samp.dll loaded into it by a remote
// thread and seen among its modules, and the exit code read back. One program, so that no
// other test's gta_sa.exe runs beside the pipeline's "already running" check.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <regex>
#include <vector>

#include "config/config.h"
#include "launch/game_start.h"
#include "os/fs.h"
#include "os/process.h"
#include "os/registry.h"
#include "os/session.h"
#include "os/win32/wide.h"
#include "win_support.h"

namespace proc = ruvo::os::process;
namespace reg = ruvo::os::registry;
namespace launch = ruvo::launch;
namespace stdfs = std::filesystem;
namespace win = ruvo::test::win;
using namespace std::chrono_literals;
using ruvo::os::win32::to_utf8;

namespace {

bool holds(const ruvo::os::IoResult<std::vector<std::string>>& modules, std::string name) {
  if (!modules) return false;
  return std::any_of(modules->begin(), modules->end(), [&](std::string m) {
    std::transform(m.begin(), m.end(), m.begin(),
                   [](char c) { return static_cast<char>(std::tolower(c)); });
    return m == name;
  });
}

class GameStart : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = win::own_temp_folder(L"GTA San Andreas 한글");
    win::place_standin_game(folder);
    stdfs::copy_file(win::beside_test(L"test_library.dll"), folder / L"samp.dll");
  }
  void TearDown() override {
    if (game) {
      (void)game->terminate(1);
      (void)game->wait(60s);
    }
    std::error_code ec;
    stdfs::remove_all(folder, ec);
  }
  std::string path(const wchar_t* name) const { return to_utf8((folder / name).wstring()); }

  stdfs::path folder;
  std::optional<proc::Process> game;
};

TEST_F(GameStart, TheGameStartsTakesSampAndEndsWithItsCode) {
  const std::string exe = path(L"gta_sa.exe");
  const std::vector<std::string> args = {"-c", "-n", "Kim_Minsu", "-h", "127.0.0.1", "-p", "7777"};
  proc::StartInfo info;
  info.application = exe;
  info.command_line = proc::join_command_line(exe, args);
  info.working_folder = to_utf8(folder.wstring());
  auto started = proc::start(info);
  ASSERT_TRUE(started) << started.error().text();
  game.emplace(std::move(*started));
  const std::uint32_t pid = game->pid();

  // The module wait: the game has mapped its sound library.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!holds(proc::module_names(pid), "vorbisfile.dll")) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the game never loaded vorbisFile.dll";
    ASSERT_FALSE(game->wait(0ms).value_or(true)) << "the game ended before its modules";
    std::this_thread::sleep_for(5ms);
  }
  std::string expected;
  for (const auto& a : args) expected += a + "\n";
  EXPECT_EQ(win::slurp(folder / L"record.txt"), expected);
  EXPECT_FALSE(holds(proc::module_names(pid), "samp.dll"));

  auto loaded = proc::load_library(pid, path(L"samp.dll"), 30s);
  ASSERT_TRUE(loaded) << loaded.error().error.text();
  EXPECT_EQ(*loaded, proc::RemoteLoad::Loaded);
  EXPECT_TRUE(holds(proc::module_names(pid), "samp.dll"));
  // Its code ran in the game, not here.
  EXPECT_EQ(win::slurp(folder / L"samp.dll.loaded"), std::to_string(pid));

  auto missing = proc::load_library(pid, path(L"missing.dll"), 30s);
  ASSERT_TRUE(missing) << missing.error().error.text();
  EXPECT_EQ(*missing, proc::RemoteLoad::ReturnedNull);

  win::tell_game_to_quit(folder, "23");
  auto ended = game->wait(60s);
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ(game->exit_code(), 23);
  EXPECT_FALSE(proc::alive(pid));

  // An ended game takes no library (which step refuses depends on who still holds it).
  auto after = proc::load_library(pid, path(L"samp.dll"), 1s);
  ASSERT_FALSE(after);
}

TEST_F(GameStart, AGameEndedByTheLauncherReportsTheCodeGiven) {
  const std::string exe = path(L"gta_sa.exe");
  auto started =
      proc::start({exe, proc::join_command_line(exe, {}), to_utf8(folder.wstring()), std::nullopt});
  ASSERT_TRUE(started) << started.error().text();
  game.emplace(std::move(*started));
  ASSERT_TRUE(game->terminate(0xC0000005u));
  ASSERT_TRUE(game->wait(60s).value_or(false));
  EXPECT_EQ(game->exit_code(), 0xC0000005);
}

TEST_F(GameStart, TheLaunchPipelineStartsTheGameAndLoadsSamp) {
  std::ofstream(folder / L"bass.dll") << "bass";  // the runtime check looks for it only
  const win::DirectxRuntime runtime;
  ASSERT_TRUE(runtime.error().empty()) << runtime.error();
  const auto log_path = ruvo::config::log_path();
  ASSERT_TRUE(log_path);
  const std::size_t log_before = ruvo::os::fs::read(*log_path).value_or("").size();

  std::vector<std::uint64_t> ticks;
  auto pid = launch::start_game(
      to_utf8(folder.wstring()), "Kim_Minsu", "127.0.0.1", 7777, "0.1.32",
      [&](std::uint64_t seconds) {
        ticks.push_back(seconds);
        return false;
      },
      {.poll = 20ms, .inject_pause = 20ms, .load_wait = 30s});
  ASSERT_TRUE(pid) << launch::display(pid.error());
  auto opened = proc::Process::open(*pid);
  ASSERT_TRUE(opened) << opened.error().text();
  game.emplace(std::move(*opened));

  EXPECT_EQ(win::slurp(folder / L"record.txt"), "-c\n-n\nKim_Minsu\n-h\n127.0.0.1\n-p\n7777\n");
  EXPECT_EQ(win::slurp(folder / L"samp.dll.loaded"), std::to_string(*pid));
  EXPECT_TRUE(holds(proc::module_names(*pid), "samp.dll"));
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks.front(), 0u);
  for (const auto& [name, want] : {std::pair<std::string, std::string>{"PlayerName", "Kim_Minsu"},
                                   {"gta_sa_exe", path(L"gta_sa.exe")}}) {
    auto value = reg::get_value(reg::Hive::CurrentUser, reg::View::Default, "Software\\SAMP", name);
    ASSERT_TRUE(value) << name << ": " << value.error().text();
    EXPECT_EQ(value->text, want) << name;
  }

  // Every step of the start opened and closed in order in the launcher's log, each "ok".
  const std::string log = ruvo::os::fs::read(*log_path).value_or("").substr(log_before);
  std::size_t at = 0;
  for (const char* step : {"runtime_check", "compat_flags", "registry", "process_start", "wait_modules", "inject"}) {
    for (const std::string& line : {std::string("step=") + step + " start\n",
                                   std::string("step=") + step + " end duration_ms=\\d+ outcome=ok\n"}) {
      std::smatch m;
      const std::string rest = log.substr(at);
      ASSERT_TRUE(std::regex_search(rest, m, std::regex(line))) << line << "\n" << log;
      at += static_cast<std::size_t>(m.position() + m.length());
    }
  }

  win::tell_game_to_quit(folder, "23");
  ASSERT_TRUE(game->wait(60s).value_or(false));
  EXPECT_EQ(game->exit_code(), 23);
}

}  // namespace
