// The Large-Address-Aware patch of gta_sa.exe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "os/io_error.h"

namespace ruvo::client {

// What the patch of gta_sa.exe's Large-Address-Aware flag came to.
struct LaaOutcome {
  struct Patched {
    friend bool operator==(const Patched&, const Patched&) = default;
  };
  struct Already {
    friend bool operator==(const Already&, const Already&) = default;
  };
  struct SkippedNotUs {
    friend bool operator==(const SkippedNotUs&, const SkippedNotUs&) = default;
  };
  struct Error {
    std::optional<std::int32_t> os_error;  // the Windows error code, when the OS gave one
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
  };
  std::variant<Patched, Already, SkippedNotUs, Error> kind;
  friend bool operator==(const LaaOutcome&, const LaaOutcome&) = default;

  // "patched", "already", "skipped_not_us" or "error".
  std::string_view name() const;
};

// Sets the flag in the 1.0 US gta_sa.exe of the folder, keeping a one-time backup of the
// unpatched file and replacing the executable through a temporary file.
LaaOutcome patch_large_address_aware(std::string_view gta_folder);

struct Pe32Header {
  bool is_pe32_x86 = false;
  // Offset of the COFF Characteristics field; meaningful only when is_pe32_x86.
  std::uint64_t characteristics_offset = 0;
};
Pe32Header pe32_characteristics_offset(std::string_view bytes);

// The read-back check: false for a read error, the flag for a 32-bit x86 PE image, true
// for anything else.
bool is_large_address_aware(const os::IoResult<std::string>& read);

}  // namespace ruvo::client
