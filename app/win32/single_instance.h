// One launcher per logon session on Windows: a named mutex that lives as long as the
// process, and a later start that brings the running launcher's window to the front by its
// title instead of opening a second one.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "main/main.h"

namespace ruvo::main {

// A running instance may still be before its window: it gets 8 looks, 250 ms apart.
inline constexpr int WINDOW_SEARCH_TRIES = 8;
inline constexpr std::chrono::milliseconds WINDOW_SEARCH_WAIT{250};

// "Local\RUVOLauncher-<identifier>": the session's own namespace.
std::wstring instance_mutex_name(std::string_view identifier);

// The steps of the search, apart so that the count and the waits can be checked.
struct WindowSearch {
  std::function<HWND()> find;                             // one look; null: not there
  std::function<void(std::chrono::milliseconds)> wait;
  std::function<void(HWND)> bring_forward;
};
// The top-level window titled exactly `title`, of any class; restored (show command 9)
// and made the foreground window when found.
WindowSearch window_search(std::string_view title);

// Looks up to WINDOW_SEARCH_TRIES times, waiting after every miss (the last one too), and
// brings the window forward once found. True when it was found.
bool raise_running_instance(const WindowSearch& search);

// Creates the mutex without owning it; its handle is never closed. When it existed
// already, searches for the window titled `window_title`: raised_other when it was found
// and brought forward, further when not. first when this is the only instance or the
// mutex cannot be made.
InstanceOutcome claim_window_instance(std::string_view identifier, std::string_view window_title);

}  // namespace ruvo::main
