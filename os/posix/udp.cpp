#include "os/udp.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace ruvo::os::udp {

namespace {

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<Ipv4> resolve_ipv4(std::string_view host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(std::string(host).c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return std::nullopt;
  }
  std::optional<Ipv4> out;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in addr{};
    std::memcpy(&addr, ai->ai_addr, sizeof addr);
    Ipv4 bytes{};
    std::memcpy(bytes.data(), &addr.sin_addr, bytes.size());
    out = bytes;
    break;
  }
  ::freeaddrinfo(found);
  return out;
}

std::optional<Answer> exchange(const Ipv4& address, std::uint16_t port, std::string_view request,
                               std::chrono::milliseconds timeout, std::size_t max_bytes) {
  Socket sock{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) return std::nullopt;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(sock.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return std::nullopt;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  std::memcpy(&peer.sin_addr, address.data(), address.size());
  // A connected socket drops datagrams from any other address or port.
  if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) return std::nullopt;
  // A zero time-out would mean no time-out at all.
  const auto wait = std::max(timeout, std::chrono::milliseconds(1));
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  if (::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return std::nullopt;

  const auto start = std::chrono::steady_clock::now();
  if (::send(sock.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  std::vector<char> buffer(std::max<std::size_t>(max_bytes, 1), '\0');
  ssize_t got = -1;
  do {
    got = ::recv(sock.fd, buffer.data(), max_bytes, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::nullopt;
  return Answer{std::string(buffer.data(), static_cast<std::size_t>(got)), std::chrono::steady_clock::now() - start};
}

}  // namespace ruvo::os::udp
