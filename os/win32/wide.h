// UTF-8 and UTF-16 at the Win32 boundary: every W call of the Windows side takes its texts
// from here.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "os/io_error.h"

namespace ruvo::os::win32 {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring to_wide(std::string_view utf8);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view wide);
// The calling thread's last error as an IoError.
IoError last_error();
// An IoError for a Win32 error code (a DWORD as GetLastError gives it).
IoError error_of(DWORD code);

// Closes a kernel handle on every path.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return valid(); }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace ruvo::os::win32
