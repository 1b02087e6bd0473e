// This process as the system sees it: its environment variables and its id. On Windows the
// environment is UTF-16 (the C library's copy is in the ANSI code page, which loses a Korean
// user name on another system locale), so it is read there and handed out as UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ruvo::os::env {

// The variable's value; none when it is not set. The bytes as the system holds them: not
// checked to be UTF-8 on POSIX, converted from UTF-16 on Windows.
std::optional<std::string> get(const char* name);
// Every variable of this process as "NAME=value", in the system's order.
std::vector<std::string> all();
// This process's id.
std::uint32_t process_id();

}  // namespace ruvo::os::env
