// Name resolution and one UDP request with its answer, as the game server's status query
// and the connection checks need them.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "os/io_error.h"

namespace ruvo::os::udp {

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;
using Address = std::variant<Ipv4, Ipv6>;

// "127.0.0.1", "::1": the address without port, as the system writes it.
std::string address_text(const Address& address);

// Every address the name resolves to with `port`, in the resolver's order (possibly none).
// A failed look-up is the resolver's Windows Sockets error (11001 "No such host is known."...).
// A test build refuses a name that is not loopback before any look-up, with 11001.
IoResult<std::vector<Address>> resolve(std::string_view host, std::uint16_t port);

// The first IPv4 address the name resolves to (IPv6 answers skipped); none when the name
// does not resolve or has no IPv4 address.
std::optional<Ipv4> resolve_ipv4(std::string_view host, std::uint16_t port);

struct Answer {
  std::string bytes;               // the one datagram received
  std::chrono::nanoseconds rtt{};  // from just before the send to its arrival
};

// Sends `request` from a socket bound to 0.0.0.0:0 and connected to `address`:`port` (so it
// accepts datagrams from there only), and waits up to `timeout` (at least 1 ms) for one
// datagram of at most `max_bytes`. The socket is closed on every path. A failed step gives
// its Windows Sockets error, as Windows reports it: no answer in time is 10060 (TimedOut),
// a port that nobody listens on is 10054 (ConnectionReset) on the receive, a longer
// datagram is 10040.
IoResult<Answer> exchange(const Ipv4& address, std::uint16_t port, std::string_view request,
                          std::chrono::milliseconds timeout, std::size_t max_bytes);

}  // namespace ruvo::os::udp
