// Loopback ports that refuse whatever comes to them for as long as these live.
//
//   test::ClosedTcpPort closed;
//   "https://127.0.0.1:" + std::to_string(closed.port())    // the connection is refused
//   test::ClosedUdpPort silent;                              // a datagram gets "port unreachable"
//
// Each port stays taken: a port merely freed again can be taken by a server of a test running
// beside this one, or picked as the source port of the very connection that tries it. The TCP
// socket is bound and never listens; the UDP socket is connected to port 1, so the system hands
// it no datagram from anywhere else and answers those as it would for a free port.
#pragma once

#include <cstdint>

namespace ruvo::test {

class ClosedPort {
 public:
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  std::uint16_t port() const { return port_; }

 protected:
  // On 127.0.0.1:`port` (0: one the system picks); throws when it cannot be had.
  ClosedPort(int type, std::uint16_t port);

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class ClosedTcpPort : public ClosedPort {
 public:
  explicit ClosedTcpPort(std::uint16_t port = 0);
};

class ClosedUdpPort : public ClosedPort {
 public:
  explicit ClosedUdpPort(std::uint16_t port = 0);
};

}  // namespace ruvo::test
