// One UDP request and its answer, as the game server's status query needs them.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ruvo::os::udp {

using Ipv4 = std::array<std::uint8_t, 4>;

// The first IPv4 address the name resolves to (IPv6 answers skipped); none when the name
// does not resolve or has no IPv4 address.
std::optional<Ipv4> resolve_ipv4(std::string_view host, std::uint16_t port);

struct Answer {
  std::string bytes;              // the one datagram received
  std::chrono::nanoseconds rtt{};  // from just before the send to its arrival
};

// Sends `request` from a socket bound to 0.0.0.0:0 that accepts datagrams only from
// `address`:`port`, and waits up to `timeout` (at least 1 ms) for one datagram of at most
// `max_bytes`. None on any failure; the socket is closed on every path.
std::optional<Answer> exchange(const Ipv4& address, std::uint16_t port, std::string_view request,
                               std::chrono::milliseconds timeout, std::size_t max_bytes);

}  // namespace ruvo::os::udp
