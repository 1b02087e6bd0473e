/*
 * Reads the process environment through the wide Win32 calls and hands names and values out as
 * UTF-8. The two lookups that fill a buffer start with a guess and retry with the size the system
 * reports, looping because a value may grow between two calls.
 */
#include "os/env.h"

#include <windows.h>

#include "os/win32/wide.h"

namespace ruvo::os::env {

std::optional<std::string> get(const char* name) {
  const std::wstring wide_name = win32::to_wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set and empty
    }
    // On success n leaves out the terminating zero: 255 characters fit the first buffer, while 256
    // give n = 257 and a second round.
    if (n < value.size()) {
      value.resize(n);
      return win32::to_utf8(value);
    }
    value.assign(n, L'\0');  // n counts the terminating zero when the buffer was short
  }
}

std::vector<std::string> all() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return out;
  // The block is a run of zero-terminated strings closed by an empty one.
  for (const wchar_t* p = block; *p != L'\0';) {
    const std::wstring_view entry(p);
    // Entries such as "=C:=C:\..." are the shell's per-drive folders, not variables.
    if (!entry.starts_with(L'=')) out.push_back(win32::to_utf8(entry));
    p += entry.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

std::uint32_t process_id() { return ::GetCurrentProcessId(); }

std::string expand(std::string_view text) {
  const std::wstring wide = win32::to_wide(text);
  std::wstring out(wide.size() + 256, L'\0');
  for (;;) {
    const DWORD n = ::ExpandEnvironmentStringsW(wide.c_str(), out.data(), static_cast<DWORD>(out.size()));
    // A failed expansion returns the text unexpanded.
    if (n == 0) return std::string(text);
    // n counts the terminating zero.
    if (n <= out.size()) {
      out.resize(n - 1);
      return win32::to_utf8(out);
    }
    out.assign(n, L'\0');
  }
}

}  // namespace ruvo::os::env
