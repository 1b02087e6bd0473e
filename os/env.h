// This process as the system sees it: its environment variables and its id. On Windows the
// environment is UTF-16 (the C library's copy is in the ANSI code page, which loses a Korean
// user name on another system locale), so it is read there and handed out as UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::os::env {

// The variable's value; none when it is not set. The bytes as the system holds them: not
// checked to be UTF-8 on POSIX, converted from UTF-16 on Windows.
std::optional<std::string> get(const char* name);
// Every variable of this process as "NAME=value", in the system's order.
std::vector<std::string> all();
// This process's id.
std::uint32_t process_id();

// `text` with each %NAME% replaced by the variable's value (names without regard to case), as
// ExpandEnvironmentStringsW does for a REG_EXPAND_SZ value; a name that is not set stays as
// it is written, percent signs included.
std::string expand(std::string_view text);

}  // namespace ruvo::os::env
