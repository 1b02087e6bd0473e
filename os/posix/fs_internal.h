// Shared parts of the POSIX stand-in file system: errno translation (and the fault table).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "os/common/fault_table.h"
#include "os/fs.h"
#include "os/io_error.h"

namespace ruvo::os::fs::detail {

// What the failed call was doing; Windows reports some errors differently per operation.
enum class ErrnoContext : std::uint8_t {
  Open,       // opening or creating a file
  CreateNew,  // creating a file that must not exist
  CreateDir,
  RemoveDir,
  ReadDir,
  Rename,
  Other,
};

// The Windows error for `err` from a call on `native` (used to tell a missing file from a
// missing folder).
IoError from_errno(int err, const std::string& native, ErrnoContext context);

}  // namespace ruvo::os::fs::detail
