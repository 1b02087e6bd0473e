// One launcher per logon session. The search's count and waits, then the program itself
// under wine with a display: a later start brings the running launcher's box (it carries the
// window's title) forward and ends with 0; a start that finds the mutex held but no window
// searches for about two seconds, then starts in full (in this build: the box).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "single_instance.h"
#include "win_support.h"

namespace {

using namespace std::chrono_literals;
using ruvo::main::WindowSearch;

TEST(InstanceMutex, IsTheSessionsOwnAndNamedAfterTheIdentifier) {
  EXPECT_EQ(ruvo::main::instance_mutex_name(ruvo::main::IDENTIFIER), L"Local\\RUVOLauncher-kr.ruvo.launcher");
}

TEST(WindowSearch, LooksEightTimesAndWaitsAfterEveryMiss) {
  struct Case {
    const char* what;
    int found_on;  // the look that finds the window; 0: none does
    int looks;
    int waits;
  };
  const Case cases[] = {
      {"there at once", 1, 1, 0},
      {"there at the third look", 3, 3, 2},
      {"there at the last look", 8, 8, 7},
      {"never there", 0, 8, 8},
      {"there only after the search", 9, 8, 8},
  };
  const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1234));
  for (const Case& c : cases) {
    int looks = 0;
    std::vector<std::chrono::milliseconds> waits;
    std::vector<HWND> raised;
    const WindowSearch search{[&] { return ++looks == c.found_on ? window : nullptr; },
                              [&](std::chrono::milliseconds wait) { waits.push_back(wait); },
                              [&](HWND found) { raised.push_back(found); }};
    const bool found = c.found_on >= 1 && c.found_on <= 8;
    EXPECT_EQ(ruvo::main::raise_running_instance(search), found) << c.what;
    EXPECT_EQ(looks, c.looks) << c.what;
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(static_cast<std::size_t>(c.waits), 250ms)) << c.what;
    EXPECT_EQ(raised, found ? std::vector<HWND>{window} : std::vector<HWND>{}) << c.what;
  }
}

// The launcher of this build, started without arguments.
class Launcher {
 public:
  Launcher() {
    const std::wstring program = ruvo::test::win::wine_path(RUVO_LAUNCHER_EXE);
    std::wstring command_line = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &startup, &info_) != 0;
  }
  ~Launcher() {
    if (!started_) return;
    if (::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) ::TerminateProcess(info_.hProcess, 99);
    ::CloseHandle(info_.hThread);
    ::CloseHandle(info_.hProcess);
  }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  bool started() const { return started_; }
  // Until it waits for input with none pending: its window is up and settled.
  bool idle(std::chrono::milliseconds limit) const {
    return ::WaitForInputIdle(info_.hProcess, static_cast<DWORD>(limit.count())) == 0;
  }
  // The exit code, or none when it still runs after `limit`.
  std::optional<DWORD> wait(std::chrono::milliseconds limit) const {
    if (::WaitForSingleObject(info_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }
  // Its visible top-level window titled "RU:VO", once there; null when the process ended
  // or `limit` passed first.
  HWND window(std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (HWND found = own_window()) return found;
      if (::WaitForSingleObject(info_.hProcess, 20) == WAIT_OBJECT_0) return own_window();
    }
    return nullptr;
  }

 private:
  struct Search {
    DWORD pid;
    HWND found;
  };
  static BOOL CALLBACK match(HWND window, LPARAM data) {
    auto& search = *reinterpret_cast<Search*>(data);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    wchar_t title[16] = {};
    ::GetWindowTextW(window, title, 16);
    if (pid != search.pid || !::IsWindowVisible(window) || std::wstring_view(title) != L"RU:VO") return TRUE;
    search.found = window;
    return FALSE;
  }
  HWND own_window() const {
    Search search{info_.dwProcessId, nullptr};
    ::EnumWindows(match, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  bool started_ = false;
  PROCESS_INFORMATION info_{};
};

constexpr auto LIMIT = 60s;

// The box of this build ends a full start with 101 once closed.
void close_box(HWND box) { ::PostMessageW(box, WM_COMMAND, IDOK, 0); }

TEST(SecondStart, BringsTheRunningLaunchersWindowForwardAndEnds) {
  Launcher first;
  ASSERT_TRUE(first.started()) << ::GetLastError();
  const HWND box = first.window(LIMIT);
  ASSERT_NE(box, nullptr) << "the first start showed nothing titled RU:VO; exit " << first.wait(0ms).value_or(259);
  // Minimised only once the box is settled, or its own showing could undo that.
  ASSERT_TRUE(first.idle(LIMIT));
  ::ShowWindow(box, SW_MINIMIZE);
  ASSERT_TRUE(::IsIconic(box));

  Launcher second;
  ASSERT_TRUE(second.started()) << ::GetLastError();
  EXPECT_EQ(second.wait(LIMIT), std::optional<DWORD>(0)) << "the second start did not end by itself";
  EXPECT_FALSE(::IsIconic(box)) << "not restored";
  EXPECT_EQ(::GetForegroundWindow(), box);

  // The first one is untouched and still ends as a full start.
  EXPECT_EQ(first.wait(0ms), std::nullopt);
  close_box(box);
  EXPECT_EQ(first.wait(LIMIT), std::optional<DWORD>(101));
}

TEST(SecondStart, WithTheMutexHeldButNoWindowSearchesForTwoSecondsThenStartsInFull) {
  const std::unique_ptr<void, decltype(&::CloseHandle)> mutex(
      ::CreateMutexW(nullptr, FALSE, ruvo::main::instance_mutex_name(ruvo::main::IDENTIFIER).c_str()), &::CloseHandle);
  ASSERT_NE(mutex, nullptr);
  ASSERT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "another launcher runs";

  const auto started = std::chrono::steady_clock::now();
  Launcher second;
  ASSERT_TRUE(second.started()) << ::GetLastError();
  const HWND box = second.window(LIMIT);
  const auto shown = std::chrono::steady_clock::now() - started;
  ASSERT_NE(box, nullptr) << "no full start; exit " << second.wait(0ms).value_or(259);
  // Eight looks, each miss followed by 250 ms, before the box.
  EXPECT_GE(shown, 1950ms);
  close_box(box);
  EXPECT_EQ(second.wait(LIMIT), std::optional<DWORD>(101));
}

}  // namespace
