// The game start on Win32 as the launch pipeline drives it through os/process.h: the
// stand-in gta_sa.exe started with the name, host and port in its GTA folder, the wait
// for its sound module, samp.dll loaded into it by a remote thread and seen among its
// modules, and the exit code read back.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/process.h"
#include "os/win32/wide.h"

namespace proc = ruvo::os::process;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using ruvo::os::win32::to_utf8;
using ruvo::os::win32::to_wide;

namespace {

stdfs::path beside_test(const wchar_t* name) {
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return stdfs::path(self).parent_path() / name;
}

std::string slurp(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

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
    std::wstring temp(MAX_PATH + 1, L'\0');
    temp.resize(::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
    folder =
        stdfs::path(temp) / (L"GTA San Andreas 한글 " + std::to_wstring(::GetCurrentProcessId()));
    std::error_code ec;
    stdfs::remove_all(folder, ec);
    stdfs::create_directories(folder);
    stdfs::copy_file(beside_test(L"standin_game_win.exe"), folder / L"gta_sa.exe");
    stdfs::copy_file(beside_test(L"test_library.dll"), folder / L"samp.dll");
    stdfs::copy_file(beside_test(L"test_library.dll"), folder / L"vorbisFile.dll");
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
  EXPECT_EQ(slurp(folder / L"record.txt"), expected);
  EXPECT_FALSE(holds(proc::module_names(pid), "samp.dll"));

  auto loaded = proc::load_library(pid, path(L"samp.dll"), 30s);
  ASSERT_TRUE(loaded) << loaded.error().error.text();
  EXPECT_EQ(*loaded, proc::RemoteLoad::Loaded);
  EXPECT_TRUE(holds(proc::module_names(pid), "samp.dll"));
  // Its code ran in the game, not here.
  EXPECT_EQ(slurp(folder / L"samp.dll.loaded"), std::to_string(pid));

  auto missing = proc::load_library(pid, path(L"missing.dll"), 30s);
  ASSERT_TRUE(missing) << missing.error().error.text();
  EXPECT_EQ(*missing, proc::RemoteLoad::ReturnedNull);

  std::ofstream(folder / L"quit") << "23";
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

}  // namespace
