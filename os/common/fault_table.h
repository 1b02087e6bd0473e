// The fault hooks of the file system (fs.h), shared by both sides of the seam.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "os/fs.h"
#include "os/io_error.h"

namespace ruvo::os::fs::detail {

// The key hooks are matched by: '/' as '\', "\\?\" dropped, ASCII lower case, trailing '\'
// trimmed.
std::string fault_key(std::string_view path);

// The error of a hook for `op` (or Any) on `path`, counting the call against it.
std::optional<IoError> take_fault(FaultOp op, std::string_view path);

// Ends this process at once, as a kill would (RUVO_FS_KILL_AT); per platform.
[[noreturn]] void kill_self();

}  // namespace ruvo::os::fs::detail
