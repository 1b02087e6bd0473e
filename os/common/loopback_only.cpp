// The test build's refusal of every host that is not loopback (net.h).
#ifdef RUVO_TEST_HOOKS

#include <algorithm>
#include <cctype>

#include "os/net.h"

namespace ruvo::os::net {

namespace {

// Only the host's letters are lowered, so the constant must stay lower case. Lengths must match
// too: "localhost." is not accepted.
bool is_localhost(std::string_view host) {
  constexpr std::string_view name = "localhost";
  return std::ranges::equal(host, name, [](char a, char b) {
    // std::tolower is undefined for negative values, which a plain char may hold for non-ASCII
    // bytes.
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

}  // namespace

std::optional<std::string> outside_host_refusal(std::string_view host) {
  if (is_localhost(host)) return std::nullopt;
  if (const auto v4 = parse_ipv4(host); v4 && (*v4)[0] == 127) return std::nullopt;
  constexpr std::array<std::uint8_t, 16> loopback6 = {0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0, 0, 0, 1};
  if (const auto v6 = parse_ipv6(host); v6 && *v6 == loopback6) return std::nullopt;
  return "test build: \"" + std::string(host) + "\" is not a loopback host; refused without a look-up";
}

}  // namespace ruvo::os::net

#endif
