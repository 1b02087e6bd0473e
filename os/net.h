// Numeric IP addresses, parsed the way the system's socket layer reads them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ruvo::os::net {

// The four bytes of a dotted IPv4 address ("127.0.0.1"; not "127.1"); none otherwise.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text);
// The sixteen bytes of an IPv6 address without brackets ("::1"); none otherwise.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text);

#ifdef RUVO_TEST_HOOKS
// A test build reaches nothing but loopback: every look-up by name (the HTTP client's hosts
// and proxies, the UDP resolver) asks this first. None for "localhost" and for 127.0.0.0/8
// or ::1 written as an address; for any other name, the reason it is refused, naming it. A
// test that forgot an endpoint then fails at once, as for an unknown host, instead of asking
// the system's resolver about the service's real names.
std::optional<std::string> outside_host_refusal(std::string_view host);
#endif

}  // namespace ruvo::os::net
