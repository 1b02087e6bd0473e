/*
 * Provides the socket side of loopback test servers. A listener thread accepts connections and
 * hands each one to the serve callback on its own thread, and the free functions let such a
 * callback read a request head, connect onwards and relay bytes. One stop flag is shared by the
 * acceptor and all callbacks. Waits last at most 50 ms at a time, so the flag is soon noticed and
 * the destructor can join every thread.
 */
#include "tcp_front.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace ruvo::test::detail {

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return; without it SIGPIPE could end the whole test process.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

namespace {

int connect_to(const sockaddr* address, socklen_t length, int family) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, address, length) == 0) return fd;
  ::close(fd);
  return -1;
}

}  // namespace

int connect_loopback(const std::string& authority) {
  // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:443"
  // splits into "[::1]" and 443.
  const auto colon = authority.rfind(':');
  if (colon == std::string::npos) return -1;
  std::string host = authority.substr(0, colon);
  const int port = std::atoi(authority.c_str() + colon + 1);
  if (port <= 0 || port > 65535) return -1;
  if (host == "localhost") host = "127.0.0.1";
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address.sin6_addr) != 1 ||
        !IN6_IS_ADDR_LOOPBACK(&address.sin6_addr)) {
      return -1;
    }
    return connect_to(reinterpret_cast<sockaddr*>(&address), sizeof address, AF_INET6);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
      (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
    return -1;
  }
  return connect_to(reinterpret_cast<sockaddr*>(&address), sizeof address, AF_INET);
}

bool read_head(int fd, const std::atomic<bool>& stop, std::string& head, std::string& rest) {
  std::string got;
  char buffer[16384];
  // A peer that never ends its head is given up at 1 MiB.
  while (!stop && got.size() < 1'048'576) {
    const auto end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = got.substr(0, end + 4);
      // These bytes have already left the socket, so the caller must use them before receiving
      // more.
      rest = got.substr(end + 4);
      return true;
    }
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return false;
}

void relay(int a, int b, const std::atomic<bool>& stop) {
  char buffer[65536];
  while (!stop) {
    pollfd both[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (::poll(both, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors are read too: recv then reports the end or the failure and the relay
      // returns. If they were skipped, poll would keep returning at once and the loop would spin.
      if ((both[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const int from = i == 0 ? a : b;
      const int to = i == 0 ? b : a;
      const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n <= 0 || !send_all(to, std::string_view(buffer, static_cast<std::size_t>(n)))) return;
    }
  }
}

std::uint16_t local_port(int fd) {
  // Large enough for either address family; the family filled in by the kernel selects the cast
  // below. The port is returned in host order, or 0 on failure.
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

struct TcpFront::Impl {
  Serve serve;
  int listener = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex lock;
  std::vector<std::thread> connections;

  void accept_loop() {
    while (!stopping) {
      pollfd waiting{listener, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard guard(lock);
      // The thread uses this Impl and its stop flag by reference, so Impl must outlive it; the
      // destructor's joins see to that.
      connections.emplace_back([this, client] { serve(client, stopping); });
    }
  }
};

TcpFront::TcpFront(Serve serve) : impl_(std::make_unique<Impl>()) {
  impl_->serve = std::move(serve);
  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (impl_->listener < 0 ||
      ::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl_->listener, 64) != 0) {
    // Records a test failure instead of throwing. The port stays 0 and no acceptor starts, which
    // the destructor allows for.
    ADD_FAILURE() << "a loopback test listener cannot listen";
    return;
  }
  impl_->port = local_port(impl_->listener);
  Impl* impl = impl_.get();
  impl_->acceptor = std::thread([impl] { impl->accept_loop(); });
}

TcpFront::~TcpFront() {
  // The order matters: once the acceptor has been joined no connection can be added, so the
  // swapped list is complete. The listener is closed last because the acceptor polls it.
  impl_->stopping = true;
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard guard(impl_->lock);
    connections.swap(impl_->connections);
  }
  for (auto& connection : connections) connection.join();
  if (impl_->listener >= 0) ::close(impl_->listener);
}

std::uint16_t TcpFront::port() const { return impl_->port; }

}  // namespace ruvo::test::detail
