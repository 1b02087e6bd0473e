#include "os/path_names.h"

#include <windows.h>

#include "os/win32/wide.h"

namespace ruvo::os::path_names {

IoResult<std::string> final_path(std::string_view path) {
  // Zero access is enough to ask for the name; folders need backup semantics to be opened.
  win32::Handle file(::CreateFileW(win32::to_wide(path).c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return std::unexpected(win32::last_error());
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(file.get(), name.data(), static_cast<DWORD>(name.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::unexpected(win32::last_error());
    if (n < name.size()) {
      name.resize(n);
      return win32::to_utf8(name);
    }
    name.assign(n, L'\0');
  }
}

IoResult<std::string> short_path(std::string_view path) {
  const std::wstring wide = win32::to_wide(path);
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetShortPathNameW(wide.c_str(), out.data(), static_cast<DWORD>(out.size()));
    if (n == 0) {
      const DWORD err = ::GetLastError();
      // A missing folder on the way is a missing file to the caller, as the header says.
      if (err == ERROR_PATH_NOT_FOUND) return std::unexpected(win32::error_of(ERROR_FILE_NOT_FOUND));
      return std::unexpected(win32::error_of(err));
    }
    if (n < out.size()) {
      out.resize(n);
      return win32::to_utf8(out);
    }
    out.assign(n, L'\0');
  }
}

std::size_t max_path_units() { return MAX_PATH - 1; }

}  // namespace ruvo::os::path_names
