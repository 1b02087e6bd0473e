// Loopback UDP peers of the udp contract cases, on the platform's own sockets: a server that
// receives and answers only when the case says so (one that never answers is a host that drops
// packets), and a port where nobody listens.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace ruvo::test::contract {

class UdpPeer {
 public:
  enum class Kind : std::uint8_t {
    Server,  // bound to 127.0.0.1: receives whatever comes
    // Bound and connected to 127.0.0.1:1: the system hands it no datagram from anywhere else and
    // answers those as it would for a free port ("port unreachable"), for as long as it lives,
    // so no other test can take the port meanwhile.
    Closed,
  };
  explicit UdpPeer(Kind kind = Kind::Server);
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  std::uint16_t port() const { return port_; }
  // The next datagram, none when nothing came within `limit`; its sender is kept for answer().
  std::optional<std::string> receive(std::chrono::milliseconds limit);
  // Sends `bytes` to the sender of the last datagram received.
  bool answer(std::string_view bytes);

 private:
  struct Socket;
  std::unique_ptr<Socket> socket_;
  std::uint16_t port_ = 0;
};

// f() on a thread of its own; none when it has not returned within `limit` (the thread is then
// left behind: a call that never returns cannot be ended from outside).
template <class F>
auto within(std::chrono::milliseconds limit, F f) -> std::optional<decltype(f())> {
  using R = decltype(f());
  auto done = std::make_shared<std::promise<R>>();
  std::future<R> result = done->get_future();
  std::thread([done, f = std::move(f)]() mutable { done->set_value(f()); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace ruvo::test::contract
