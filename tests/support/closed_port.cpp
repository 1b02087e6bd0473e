/*
 * Takes a loopback port by binding a socket and holds it until destruction, with the socket type
 * deciding how it is kept closed.
 */
#include "support/closed_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ruvo::test {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

ClosedPort::ClosedPort(int type, std::uint16_t port) {
  fd_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port);
  socklen_t length = sizeof address;
  const sockaddr_in elsewhere = loopback(1);
  // The order matters: bind claims the port, then getsockname writes the real number into address,
  // which is needed when port was 0. Only datagram sockets go on to connect.
  const bool held =
      fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
      (type != SOCK_DGRAM ||
       ::connect(fd_, reinterpret_cast<const sockaddr*>(&elsewhere), sizeof elsewhere) == 0);
  if (!held) {
    // Copied before close, which may change errno. The descriptor is closed here because a
    // throwing constructor never reaches its destructor.
    const std::string cause = std::strerror(errno);
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("no loopback port to hold closed: " + cause);
  }
  port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() { ::close(fd_); }

ClosedTcpPort::ClosedTcpPort(std::uint16_t port) : ClosedPort(SOCK_STREAM, port) {}

ClosedUdpPort::ClosedUdpPort(std::uint16_t port) : ClosedPort(SOCK_DGRAM, port) {}

}  // namespace ruvo::test
