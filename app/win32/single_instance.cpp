/*
 * Makes a named mutex decide which launcher came first. A later start polls for the first one's
 * window and raises it, and the outcome tells the caller whether to open its own.
 */
#include "single_instance.h"

#include "os/win32/wide.h"

namespace ruvo::main {

std::wstring instance_mutex_name(std::string_view identifier) {
  return L"Local\\" + os::win32::to_wide(instance_name(identifier));
}

WindowSearch window_search(std::string_view title) {
  return WindowSearch{
      [wide = os::win32::to_wide(title)] { return ::FindWindowW(nullptr, wide.c_str()); },
      [](std::chrono::milliseconds ms) { ::Sleep(static_cast<DWORD>(ms.count())); },
      [](HWND window) {
        ::ShowWindow(window, SW_RESTORE);
        ::SetForegroundWindow(window);
      }};
}

bool raise_running_instance(const WindowSearch& search) {
  for (int attempt = 0; attempt < WINDOW_SEARCH_TRIES; ++attempt) {
    if (HWND window = search.find()) {
      search.bring_forward(window);
      return true;
    }
    // With 8 tries of 250 ms, a search that finds nothing takes about 2 seconds.
    search.wait(WINDOW_SEARCH_WAIT);
  }
  return false;
}

InstanceOutcome claim_window_instance(std::string_view identifier, std::string_view window_title) {
  // Never closed: the system releases it when the process ends, whichever way it ends.
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, instance_mutex_name(identifier).c_str());
  // When the name exists, the call still succeeds and returns a handle, so only the last error
  // tells a later start from the first.
  if (mutex == nullptr || ::GetLastError() != ERROR_ALREADY_EXISTS) return InstanceOutcome::first;
  return raise_running_instance(window_search(window_title)) ? InstanceOutcome::raised_other
                                                             : InstanceOutcome::further;
}

}  // namespace ruvo::main
