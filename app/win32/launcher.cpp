// The Windows program: the start-up checks, the command-line modes and the single instance,
// then the window.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "game/game.h"
#include "main/main.h"
#include "os/session.h"
#include "os/shell.h"
#include "single_instance.h"
#include "win32/webview_host.h"

namespace {

// The main window's title: a later start finds the running launcher by it.
constexpr std::string_view WINDOW_TITLE = "RU:VO";

std::string utf8(const wchar_t* wide) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();  // the terminating zero
  return out;
}

int run(const std::vector<std::string>& args) {
  // Before everything, the modes included: an older Windows only gets the box.
  if (ruvo::os::session::windows_version().major < 10) {
    ruvo::os::shell::message_box("RU:VO 접속기는 Windows 10 이상에서만 실행됩니다.", "RU:VO", 0x10);
    return 0;
  }
  if (auto code = ruvo::main::command_line_mode(args)) return *code;
  (void)ruvo::game::trim_user_compat_layers(std::nullopt);
  if (auto code = ruvo::main::elevation_step(ruvo::main::relaunch_mark(args))) return *code;
  if (ruvo::main::claim_window_instance(ruvo::main::IDENTIFIER, WINDOW_TITLE) ==
      ruvo::main::InstanceOutcome::raised_other)
    return 0;
  return ruvo::win32::run_window(args);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Libraries loaded later by name, by anyone in the process, come from the system folder
  // only: never from the working folder or the one the program was downloaded to.
  // Looked up: Windows 7 has it only with an update, and the program must load there far
  // enough to say that it needs Windows 10.
  using SetDirectories = BOOL(WINAPI*)(DWORD);
  if (auto set = reinterpret_cast<SetDirectories>(reinterpret_cast<void*>(
          ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories"))))
    set(LOAD_LIBRARY_SEARCH_SYSTEM32);
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(utf8(argv[i]));
  const int code = run(args);
  std::fflush(stdout);
  std::fflush(stderr);
  // Without static destructors: command tasks on detached threads may still hold them.
  ::ExitProcess(static_cast<UINT>(code));
}
