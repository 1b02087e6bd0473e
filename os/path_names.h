// The names Windows gives a path besides the one it was opened by: the final path of
// the file (links and junctions resolved) and the 8.3 short form.
#pragma once

#include <string>
#include <string_view>

#include "os/io_error.h"

namespace ruvo::os::path_names {

// GetFinalPathNameByHandleW of the opened file: "\\?\C:\..." with links resolved.
IoResult<std::string> final_path(std::string_view path);

// GetShortPathNameW: the 8.3 form of an existing path; the path as given where the volume
// keeps no short names. kFileNotFound (2) when the path does not exist.
IoResult<std::string> short_path(std::string_view path);

}  // namespace ruvo::os::path_names
