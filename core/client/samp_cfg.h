// SA-MP client settings (sa-mp.cfg) and arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/io_error.h"
#include "util/util.h"

namespace ruvo::client {

// The default sa-mp.cfg (ten lines, each ended by "\r\n").
extern const std::string_view DEFAULT_SAMP_CFG;

// Creates "SAMP\screens" in the user files folder and the default sa-mp.cfg in "SAMP"
// when that file is missing; an existing sa-mp.cfg is never touched.
os::IoResult<void> ensure_samp_user_folder(std::string_view user_folder);
// 30 or 60 (the default, also for a missing or unreadable file).
std::uint32_t read_fps_limit(std::string_view samp_folder);
// The same of the file's bytes: the first "fpslimit" line counts; text that is not UTF-8
// reads as an empty file.
std::uint32_t fps_limit_of(std::string_view content);
// Rewrites only the "fpslimit" lines (or appends one) through a temporary file. A file
// that is not UTF-8 is left alone.
os::IoResult<void> set_fps_limit(std::string_view samp_folder, std::uint32_t fps);

// The text before the first '=', trimmed and ASCII-lower-cased; none without '='.
std::optional<std::string> cfg_line_key(std::string_view line);
// One step of the rewrite walk: the next line, or `new_line` in place of an "fpslimit"
// line (setting `found`); none at the end.
std::optional<std::string> map_fpslimit_line(util::LineWalk& walk, std::string_view new_line,
                                             bool& found);
std::vector<std::string> rewrite_fpslimit_lines(std::span<const std::string> lines,
                                                std::string_view new_line, bool& found);

bool is_valid_nickname(std::string_view name);
// "-c", "-n", name, "-h", host, "-p", port.
std::vector<std::string> samp_client_args(std::string_view name, std::string_view host,
                                          std::uint16_t port);
bool is_vorbis_dll(std::string_view module_name);

}  // namespace ruvo::client
