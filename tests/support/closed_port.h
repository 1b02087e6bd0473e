// A loopback TCP port that refuses every connection for as long as this lives.
//
//   test::ClosedTcpPort closed;
//   "https://127.0.0.1:" + std::to_string(closed.port())
//
// The port stays bound and never listens: a port merely freed again can be taken by another
// test's server running beside this one, or picked as the source port of the very connection
// that tries it, which then connects to itself.
#pragma once

#include <cstdint>

namespace ruvo::test {

class ClosedTcpPort {
 public:
  ClosedTcpPort();
  ~ClosedTcpPort();
  ClosedTcpPort(const ClosedTcpPort&) = delete;
  ClosedTcpPort& operator=(const ClosedTcpPort&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace ruvo::test
