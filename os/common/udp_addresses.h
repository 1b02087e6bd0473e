// The resolver's answers as addresses, the same on both platforms: the POSIX addrinfo and
// Windows's ADDRINFOW have the same members. Included after the platform's socket headers.
#pragma once

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "os/udp.h"

namespace ruvo::os::udp::detail {

// A test build's refusal of a host that is not loopback, before any look-up, as the error of
// an unknown name; none in a product build and for a loopback host.
std::optional<IoError> refused_lookup(std::string_view host);

// The IPv4 and IPv6 answers of a resolver's list, in its order; other families skipped.
template <class AddrInfo>
std::vector<Address> addresses_of(const AddrInfo* found) {
  std::vector<Address> out;
  for (const AddrInfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in addr{};
      std::memcpy(&addr, ai->ai_addr, sizeof addr);
      Ipv4 bytes{};
      std::memcpy(bytes.data(), &addr.sin_addr, bytes.size());
      out.emplace_back(bytes);
    } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 addr{};
      std::memcpy(&addr, ai->ai_addr, sizeof addr);
      Ipv6 bytes{};
      std::memcpy(bytes.data(), &addr.sin6_addr, bytes.size());
      out.emplace_back(bytes);
    }
  }
  return out;
}

}  // namespace ruvo::os::udp::detail
