// What the UDP seam derives from the platform's resolver (udp.h).
#include "os/udp.h"

#include "os/net.h"

namespace ruvo::os::udp {

namespace detail {

std::optional<IoError> refused_lookup([[maybe_unused]] std::string_view host) {
#ifdef RUVO_TEST_HOOKS
  if (auto refusal = net::outside_host_refusal(host)) {
    IoError error = IoError::from_code(11001);  // WSAHOST_NOT_FOUND, as for an unknown name
    error.message += " " + *refusal + ".";
    return error;
  }
#endif
  return std::nullopt;
}

}  // namespace detail

std::optional<Ipv4> resolve_ipv4(std::string_view host, std::uint16_t port) {
  auto all = resolve(host, port);
  if (!all) return std::nullopt;
  for (const Address& a : *all) {
    if (const auto* v4 = std::get_if<Ipv4>(&a)) return *v4;
  }
  return std::nullopt;
}

}  // namespace ruvo::os::udp
