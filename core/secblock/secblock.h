// Traces of Windows code-integrity blocks in the logs of the game's clients, and two small
// helpers of the game state: OneDrive paths and the current Unix time. Everything here is
// read-only and keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/fs.h"

namespace ruvo::secblock {

// How much of the end of a log is looked at.
inline constexpr std::uint64_t LOG_TAIL_BYTES = 262144;
// How many of the last lines of a client log are looked at.
inline constexpr std::size_t TAIL_LINES = 300;

struct LogTail {
  std::string text;  // the last LOG_TAIL_BYTES bytes as UTF-8, invalid sequences as U+FFFD
  os::fs::FileTime last_write = 0;
};

// Whether the refused-ASI log or, when newer than it, one of the client logs shows a
// code-integrity block.
bool detect_code_integrity_block(std::string_view gta_dir, std::optional<std::string_view> user_files_dir);

// Only the end of the file is read, however large the file is. None when the metadata or
// the content cannot be read.
std::optional<LogTail> read_log_tail(std::string_view path);
// A line whose first "load-error-" is directly followed by the number 1260 or 4551.
bool has_load_error_entry(std::string_view text);
// One of the last `lines` lines is a block line.
bool tail_has_block(std::string_view text, std::size_t lines);
// A status 0xC0E9xxxx, or "error"/"오류" together with the number 1260 or 4551.
bool is_block_line(std::string_view line);

// Some component of the path starts with "onedrive" (ASCII case ignored).
bool is_onedrive_path(std::string_view path);
// Whole seconds since 1970-01-01 UTC; 0 when the clock stands before that.
std::uint64_t unix_time_now();

}  // namespace ruvo::secblock
