// What the Windows tests share: files beside the test program, a temporary folder of one's
// own, the stand-in game's folder and its way to end, the driver script's variables, and
// environment changes undone.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "os/env.h"
#include "os/fs.h"
#include "os/session.h"
#include "os/win32/wide.h"

namespace ruvo::test::win {

inline std::filesystem::path beside_test(const wchar_t* name) {
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return std::filesystem::path(self).parent_path() / name;
}

// A Unix path as wine shows it (on the drive of the Unix root); a Windows path as it is.
inline std::wstring wine_path(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return os::win32::to_wide(path);
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A variable the test's driver script sets; fails the test when it is missing.
inline std::string need_env(const char* name) {
  auto value = os::env::get(name);
  if (!value || value->empty()) {
    ADD_FAILURE() << name << " is not set: run this test through install_check.sh";
    return {};
  }
  return *value;
}

inline bool on_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// `name` and this process's id in the user's temporary folder, emptied.
inline std::filesystem::path own_temp_folder(const std::wstring& name) {
  std::wstring temp(MAX_PATH + 1, L'\0');
  temp.resize(::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
  const auto folder = std::filesystem::path(temp) / (name + L" " + std::to_wstring(::GetCurrentProcessId()));
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder);
  return folder;
}

// The stand-in game as gta_sa.exe with the sound library it loads before the launcher may
// inject (the test library, as vorbisFile.dll).
inline void place_standin_game(const std::filesystem::path& folder) {
  std::filesystem::copy_file(beside_test(L"standin_game_win.exe"), folder / L"gta_sa.exe");
  std::filesystem::copy_file(beside_test(L"test_library.dll"), folder / L"vorbisFile.dll");
}

// The stand-in game ends as soon as "quit" exists and reads its code from it: the file
// appears whole, by rename, or the game could read it empty and end with 0.
inline void tell_game_to_quit(const std::filesystem::path& folder, const char* code) {
  std::ofstream(folder / L"quit.part") << code;
  std::filesystem::rename(folder / L"quit.part", folder / L"quit");
}

// The DirectX runtime the game start checks for, for the life of the object. A 64-bit
// Windows keeps the game's 32-bit copy in SysWOW64, which wine without its 32-bit half leaves
// empty: there the prefix gets wine's own copy of the library until the object ends, so the
// prefix is left as it was found.
class DirectxRuntime {
 public:
  DirectxRuntime() {
    const std::string runtime = os::fs::join(os::session::system_library_folder(), "d3dx9_25.dll");
    if (!on_wine() || os::fs::is_file(runtime)) return;
    placed_ = os::win32::to_wide(runtime);
    std::error_code ec;
    std::filesystem::copy_file(os::win32::to_wide(os::fs::join(os::session::system_folder(), "d3dx9_25.dll")),
                               placed_, ec);
    if (ec) {
      error_ = ec.message();
      placed_.clear();
    }
  }
  ~DirectxRuntime() {
    std::error_code ec;
    if (!placed_.empty()) std::filesystem::remove(placed_, ec);
  }
  DirectxRuntime(const DirectxRuntime&) = delete;
  DirectxRuntime& operator=(const DirectxRuntime&) = delete;

  // What went wrong, empty when the runtime is there.
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path placed_;
  std::string error_;
};

// Sets an environment variable for the life of the object.
class EnvChange {
 public:
  EnvChange(const wchar_t* name, const std::wstring& value) : name_(name) {
    std::wstring old(32768, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(name, old.data(), static_cast<DWORD>(old.size()));
    if (n > 0) old_ = old.substr(0, n);
    ::SetEnvironmentVariableW(name, value.c_str());
  }
  ~EnvChange() { ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
  EnvChange(const EnvChange&) = delete;
  EnvChange& operator=(const EnvChange&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

}  // namespace ruvo::test::win
