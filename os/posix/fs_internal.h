// Shared parts of the POSIX stand-in file system: errno translation and the fault table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// The key hooks are matched by: '/' as '\', "\\?\" dropped, ASCII lower case, trailing '\'
// trimmed.
std::string fault_key(std::string_view path);

// The error of a hook for `op` (or Any) on `path`, counting the call against it.
std::optional<IoError> take_fault(FaultOp op, std::string_view path);

}  // namespace ruvo::os::fs::detail
