// Plain loopback sockets shared by the test servers: a listener that serves each connection
// on a thread of its own, and the pieces of a relay.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ruvo::test::detail {

bool send_all(int fd, std::string_view bytes);
// "127.0.0.1:443", "localhost:443" or "[::1]:443": a connected socket; -1 for any other
// host or a failure.
int connect_loopback(const std::string& authority);
// Reads up to the end of a request head ("\r\n\r\n"); `head` ends with it and `rest` holds
// what came after. False when the connection ended or `stop` was set first.
bool read_head(int fd, const std::atomic<bool>& stop, std::string& head, std::string& rest);
// Copies both ways until one side closes or `stop` is set.
void relay(int a, int b, const std::atomic<bool>& stop);
// The local port of a socket.
std::uint16_t local_port(int fd);

// A listener on 127.0.0.1 with a port chosen by the system. `serve` owns the connection's
// socket and must close it; it should return soon after `stop` is set.
class TcpFront {
 public:
  using Serve = std::function<void(int fd, const std::atomic<bool>& stop)>;
  explicit TcpFront(Serve serve);
  ~TcpFront();  // stops accepting, sets `stop` and waits for every connection
  TcpFront(const TcpFront&) = delete;
  TcpFront& operator=(const TcpFront&) = delete;
  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ruvo::test::detail
