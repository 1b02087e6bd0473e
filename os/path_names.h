// The names Windows gives a path besides the one it was opened by: the final path of
// the file (links and junctions resolved) and the 8.3 short form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "os/io_error.h"

namespace ruvo::os::path_names {

// GetFinalPathNameByHandleW of the opened file: "\\?\C:\..." with links resolved.
IoResult<std::string> final_path(std::string_view path);

// GetShortPathNameW: the 8.3 form of an existing path; the path as given where the volume
// keeps no short names. kFileNotFound (2) when the path does not exist.
IoResult<std::string> short_path(std::string_view path);

// The longest full path, in UTF-16 units, that Windows opens for a program without long-path
// support (the game, the libraries loaded into it, this launcher): MAX_PATH less its
// terminating NUL. The stand-in takes the world's "max_path" fact, Windows' value without one.
std::size_t max_path_units();

}  // namespace ruvo::os::path_names
