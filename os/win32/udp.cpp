#include "os/udp.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "os/common/udp_addresses.h"
#include "os/net.h"
#include "os/win32/wide.h"

namespace ruvo::os::udp {

namespace {

// Windows Sockets, started once for the process and never stopped (calls may come from any
// thread until the end).
std::optional<IoError> started() {
  static const int rc = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (rc != 0) return IoError::from_code(rc);
  return std::nullopt;
}

IoError socket_error() { return IoError::from_code(::WSAGetLastError()); }

struct Socket {
  SOCKET s = INVALID_SOCKET;
  ~Socket() {
    if (s != INVALID_SOCKET) ::closesocket(s);
  }
};

}  // namespace

std::string address_text(const Address& address) {
  (void)started();
  wchar_t text[INET6_ADDRSTRLEN] = {};
  if (const auto* v4 = std::get_if<Ipv4>(&address)) {
    in_addr a{};
    std::memcpy(&a, v4->data(), v4->size());
    ::InetNtopW(AF_INET, &a, text, INET6_ADDRSTRLEN);
  } else {
    in6_addr a{};
    std::memcpy(&a, std::get<Ipv6>(address).data(), 16);
    ::InetNtopW(AF_INET6, &a, text, INET6_ADDRSTRLEN);
  }
  return win32::to_utf8(text);
}

IoResult<std::vector<Address>> resolve(std::string_view host, std::uint16_t port) {
  if (auto refused = detail::refused_lookup(host)) return std::unexpected(std::move(*refused));
  if (auto error = started()) return std::unexpected(*error);
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  ADDRINFOW* found = nullptr;
  const int rc = ::GetAddrInfoW(win32::to_wide(host).c_str(), std::to_wstring(port).c_str(), &hints, &found);
  if (rc != 0) return std::unexpected(IoError::from_code(rc));
  std::vector<Address> out = detail::addresses_of(found);
  ::FreeAddrInfoW(found);
  return out;
}

IoResult<Answer> exchange(const Ipv4& address, std::uint16_t port, std::string_view request,
                          std::chrono::milliseconds timeout, std::size_t max_bytes) {
  if (auto error = started()) return std::unexpected(*error);
  // Windows honours SO_RCVTIMEO only on an overlapped socket: without the flag a server that
  // never answers holds the receive for ever.
  Socket sock{::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                           WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)};
  if (sock.s == INVALID_SOCKET) return std::unexpected(socket_error());
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(sock.s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return std::unexpected(socket_error());
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  std::memcpy(&peer.sin_addr, address.data(), address.size());
  // A connected socket drops datagrams from any other address or port.
  if (::connect(sock.s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    return std::unexpected(socket_error());
  }
  // A zero time-out would mean no time-out at all.
  const auto wait = std::max(timeout, std::chrono::milliseconds(1));
  const DWORD ms = static_cast<DWORD>(std::min<long long>(wait.count(), 0x7FFFFFFF));
  if (::setsockopt(sock.s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) != 0) {
    return std::unexpected(socket_error());
  }

  const auto start = std::chrono::steady_clock::now();
  const int sent = ::send(sock.s, request.data(), static_cast<int>(request.size()), 0);
  if (sent == SOCKET_ERROR) return std::unexpected(socket_error());
  if (sent != static_cast<int>(request.size())) return std::unexpected(IoError::from_code(WSAEMSGSIZE));
  std::vector<char> buffer(std::max<std::size_t>(max_bytes, 1), '\0');
  // A longer datagram fails with WSAEMSGSIZE (10040); an ICMP "port unreachable" with
  // WSAECONNRESET (10054).
  const int got = ::recv(sock.s, buffer.data(), static_cast<int>(max_bytes), 0);
  if (got == SOCKET_ERROR) return std::unexpected(socket_error());
  return Answer{std::string(buffer.data(), static_cast<std::size_t>(got)), std::chrono::steady_clock::now() - start};
}

}  // namespace ruvo::os::udp
