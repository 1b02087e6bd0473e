/*
 * Looks up host names and carries out single UDP request-and-answer exchanges over IPv4, reporting
 * failures as Windows Sockets codes. A caller resolves a name first and hands one of the IPv4
 * results to exchange, which opens a socket of its own, sends one datagram and waits for one back.
 * Nothing is shared between calls. System errors pass through one errno table, which the
 * resolver's own error mapping also falls back on.
 */
#include "os/udp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "os/common/udp_addresses.h"
#include "os/net.h"

namespace ruvo::os::udp {

namespace {

// Closes the descriptor on every return path of exchange. A copy would close the same descriptor
// twice, so keep it as a single local.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// The Windows Sockets error a socket call gives for the same failure.
IoError socket_error(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return IoError::from_code(10013);  // WSAEACCES
    case EINVAL:
      return IoError::from_code(10022);  // WSAEINVAL
    case EMFILE:
    case ENFILE:
      return IoError::from_code(10024);  // WSAEMFILE
    case EMSGSIZE:
      return IoError::from_code(10040);  // WSAEMSGSIZE
    case EAFNOSUPPORT:
      return IoError::from_code(10047);  // WSAEAFNOSUPPORT
    case EADDRINUSE:
      return IoError::from_code(10048);  // WSAEADDRINUSE
    case EADDRNOTAVAIL:
      return IoError::from_code(10049);  // WSAEADDRNOTAVAIL
    case ENETDOWN:
      return IoError::from_code(10050);  // WSAENETDOWN
    case ENETUNREACH:
      return IoError::from_code(10051);  // WSAENETUNREACH
    case ECONNABORTED:
      return IoError::from_code(10053);  // WSAECONNABORTED
    // Windows reports the ICMP "port unreachable" of a UDP peer as a reset on the receive.
    case ECONNREFUSED:
    case ECONNRESET:
      return IoError::from_code(10054);  // WSAECONNRESET
    case ENOBUFS:
    case ENOMEM:
      return IoError::from_code(10055);  // WSAENOBUFS
    case ENOTCONN:
      return IoError::from_code(10057);  // WSAENOTCONN
    // EAGAIN is how recv reports that SO_RCVTIMEO ran out, so a silent peer ends up here as a
    // time-out.
    case EAGAIN:
    case ETIMEDOUT:
      return IoError::from_code(10060);  // WSAETIMEDOUT
    case EHOSTUNREACH:
      return IoError::from_code(10065);  // WSAEHOSTUNREACH
    default:
      return IoError::from_kind(ErrorKind::Other, std::strerror(err));
  }
}

// `err` is the errno saved right after getaddrinfo; it has a meaning for EAI_SYSTEM only and is
// ignored for other codes.
IoError resolver_error(int rc, int err) {
  switch (rc) {
    case EAI_NONAME:
      return IoError::from_code(11001);  // WSAHOST_NOT_FOUND
    case EAI_AGAIN:
      return IoError::from_code(11002);  // WSATRY_AGAIN
#ifdef EAI_NODATA
    case EAI_NODATA:
      return IoError::from_code(11004);  // WSANO_DATA
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
      return IoError::from_code(11004);
#endif
    case EAI_MEMORY:
      return IoError::from_code(8);  // WSA_NOT_ENOUGH_MEMORY
    case EAI_SYSTEM:
      return socket_error(err);
    default:
      return IoError::from_code(11003);  // WSANO_RECOVERY
  }
}

}  // namespace

std::string address_text(const Address& address) {
  // INET6_ADDRSTRLEN counts the closing NUL and is longer than any IPv4 text, so one buffer serves
  // both families.
  char text[INET6_ADDRSTRLEN] = {};
  if (const auto* v4 = std::get_if<Ipv4>(&address)) {
    ::inet_ntop(AF_INET, v4->data(), text, sizeof text);
  } else {
    ::inet_ntop(AF_INET6, std::get<Ipv6>(address).data(), text, sizeof text);
  }
  return text;
}

IoResult<std::vector<Address>> resolve(std::string_view host, std::uint16_t port) {
  if (auto refused = detail::refused_lookup(host)) return std::unexpected(std::move(*refused));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc =
      ::getaddrinfo(std::string(host).c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) return std::unexpected(resolver_error(rc, errno));
  std::vector<Address> out = detail::addresses_of(found);
  ::freeaddrinfo(found);
  return out;
}

IoResult<Answer> exchange(const Ipv4& address, std::uint16_t port, std::string_view request,
                          std::chrono::milliseconds timeout, std::size_t max_bytes) {
  Socket sock{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) return std::unexpected(socket_error(errno));
  // The port stays 0, so the kernel picks a free one.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(sock.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return std::unexpected(socket_error(errno));
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  // The address bytes are already in network order and are copied as they are; the port is a host
  // number and needs htons.
  std::memcpy(&peer.sin_addr, address.data(), address.size());
  // A connected socket drops datagrams from any other address or port.
  if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    return std::unexpected(socket_error(errno));
  }
  // A zero time-out would mean no time-out at all.
  const auto wait = std::max(timeout, std::chrono::milliseconds(1));
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 us; tv_usec has to stay below one million.
  tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  if (::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    return std::unexpected(socket_error(errno));
  }

  // Taken just before the send, so the reported duration leaves out the socket's setup.
  const auto start = std::chrono::steady_clock::now();
  const ssize_t sent = ::send(sock.fd, request.data(), request.size(), MSG_NOSIGNAL);
  if (sent < 0) return std::unexpected(socket_error(errno));
  if (sent != static_cast<ssize_t>(request.size())) return std::unexpected(socket_error(EMSGSIZE));
  // At least one byte, so that data() is a usable pointer even when max_bytes is 0; recv is still
  // told the true limit.
  std::vector<char> buffer(std::max<std::size_t>(max_bytes, 1), '\0');
  ssize_t got = -1;
  do {
    // MSG_TRUNC gives the datagram's real length, so a longer one fails as on Windows.
    got = ::recv(sock.fd, buffer.data(), max_bytes, MSG_TRUNC);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(socket_error(errno));
  // With max_bytes 512, a 600-byte datagram gives got = 600 and fails with 10040. This check must
  // precede building the answer, which would otherwise read past the buffer. An empty datagram
  // passes and gives an empty answer.
  if (static_cast<std::size_t>(got) > max_bytes) return std::unexpected(socket_error(EMSGSIZE));
  return Answer{std::string(buffer.data(), static_cast<std::size_t>(got)),
                std::chrono::steady_clock::now() - start};
}

}  // namespace ruvo::os::udp
