/*
 * Opens loopback UDP sockets that a test drives step by step, on Winsock or POSIX. The two
 * preprocessor branches define the same few names, so the code after them is nearly free of
 * platform checks. The constructor binds a port picked by the system; receive() records who sent
 * the datagram, and answer() sends to that address, so a datagram must have been received first.
 */
#include "udp_peer.h"

#include <gtest/gtest.h>

#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace ruvo::test::contract {

namespace {

#ifdef _WIN32
using Native = SOCKET;
const Native NONE = INVALID_SOCKET;
void close_native(Native s) { ::closesocket(s); }
int last_error() { return ::WSAGetLastError(); }
bool readable(Native s, std::chrono::milliseconds limit) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = POLLRDNORM;
  return ::WSAPoll(&p, 1, static_cast<INT>(limit.count())) > 0;
}
#else
using Native = int;
const Native NONE = -1;
void close_native(Native s) { ::close(s); }
int last_error() { return errno; }
// A time-out (0) and an error (-1) both count as not readable. A limit of 0 ms only looks at what
// has already arrived.
bool readable(Native s, std::chrono::milliseconds limit) {
  pollfd p{s, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
}
#endif

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

struct UdpPeer::Socket {
  Native s = NONE;
  sockaddr_in sender{};
  // The socket is closed before WSACleanup, which gives back the start made in the UdpPeer
  // constructor.
  ~Socket() {
    if (s != NONE) close_native(s);
#ifdef _WIN32
    ::WSACleanup();
#endif
  }
};

UdpPeer::UdpPeer(Kind kind) : socket_(std::make_unique<Socket>()) {
#ifdef _WIN32
  WSADATA data{};
  ::WSAStartup(MAKEWORD(2, 2), &data);  // counted: the launcher's own start stays in place
#endif
  socket_->s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  // Port 0 lets the system choose. After the bind, getsockname overwrites this address with the
  // port actually given.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  const sockaddr_in elsewhere = loopback(1);
  // The chain stops at the first call that fails, so last_error() below belongs to that call.
  const bool held =
      socket_->s != NONE &&
      ::bind(socket_->s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(socket_->s, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
      (kind != Kind::Closed ||
       ::connect(socket_->s, reinterpret_cast<const sockaddr*>(&elsewhere), sizeof elsewhere) == 0);
  if (!held) {
    ADD_FAILURE() << "no loopback UDP port: error " << last_error();
    return;
  }
  port_ = ntohs(address.sin_port);
}

UdpPeer::~UdpPeer() = default;

// An empty datagram gives an empty string, not nullopt.
std::optional<std::string> UdpPeer::receive(std::chrono::milliseconds limit) {
  if (!readable(socket_->s, limit)) return std::nullopt;
  char buffer[2048];
  socklen_t length = sizeof socket_->sender;
  const auto got = ::recvfrom(socket_->s, buffer, sizeof buffer, 0,
                              reinterpret_cast<sockaddr*>(&socket_->sender), &length);
  if (got < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(got));
}

bool UdpPeer::answer(std::string_view bytes) {
  const long long sent = ::sendto(socket_->s, bytes.data(), static_cast<int>(bytes.size()), 0,
                             reinterpret_cast<const sockaddr*>(&socket_->sender), sizeof socket_->sender);
  return sent == static_cast<long long>(bytes.size());
}

}  // namespace ruvo::test::contract
