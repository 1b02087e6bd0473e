// Numeric IP addresses, parsed the way the system's socket layer reads them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ruvo::os::net {

// The four bytes of a dotted IPv4 address ("127.0.0.1"; not "127.1"); none otherwise.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text);
// The sixteen bytes of an IPv6 address without brackets ("::1"); none otherwise.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text);

}  // namespace ruvo::os::net
