// What the UDP seam derives from the platform's resolver (udp.h).
#include "os/udp.h"

namespace ruvo::os::udp {

std::optional<Ipv4> resolve_ipv4(std::string_view host, std::uint16_t port) {
  auto all = resolve(host, port);
  if (!all) return std::nullopt;
  for (const Address& a : *all) {
    if (const auto* v4 = std::get_if<Ipv4>(&a)) return *v4;
  }
  return std::nullopt;
}

}  // namespace ruvo::os::udp
