// The in-game browser's caches and debug log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/io_error.h"

namespace ruvo::client {

// "RUVO\cef\debug.log" under LOCALAPPDATA when that is a file, else inside the user files
// folder, else under LOCALAPPDATA; none without either folder.
std::optional<std::string> cef_debug_log_path(std::optional<std::string_view> user_files_dir);

// Empties "RUVO\cef\cef_cache" and "RUVO\cef\cache" in `base`, never following a link; fails
// before deleting anything when a folder on the way is a link. The count of removed entries.
os::IoResult<std::uint64_t> clear_cef_cache(std::string_view base);

struct OldCacheCleanup {
  std::uint64_t entries = 0;  // entries removed from the cache folders
  std::uint64_t bytes = 0;    // size of the cache folders before removal
};
// Removes the cache folders of the old location once the new location exists.
os::IoResult<OldCacheCleanup> clean_old_cef_cache(std::string_view old_base, std::string_view new_base);
// Bytes of the files below `path`, links not followed; wraps at 2^64.
std::uint64_t dir_size(std::string_view path);

}  // namespace ruvo::client
