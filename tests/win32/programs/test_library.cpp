// A test library, copied as samp.dll (and as vorbisFile.dll): once loaded it writes the id
// of the process that loaded it to "<its own path>.loaded", so a test sees in which
// process its code ran.
#include <windows.h>

#include <string>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t path[MAX_PATH * 2] = {};
  const DWORD n = ::GetModuleFileNameW(self, path, MAX_PATH * 2);
  if (n == 0 || n >= MAX_PATH * 2 - 8) return TRUE;
  const std::wstring marker = std::wstring(path, n) + L".loaded";
  HANDLE file = ::CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    const std::string pid = std::to_string(::GetCurrentProcessId());
    DWORD written = 0;
    ::WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    ::CloseHandle(file);
  }
  return TRUE;
}
