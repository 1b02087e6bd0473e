// A tunnelling proxy: enough of CONNECT for a client that goes through a proxy to a
// loopback server.
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "http_server.h"
#include "tcp_front.h"

namespace ruvo::test {

struct ConnectProxy::Impl {
  mutable std::mutex lock;
  std::vector<std::string> lines;
  // Declared last and so destroyed first, while the lock and lines that serve uses still exist.
  std::unique_ptr<detail::TcpFront> front;

  void serve(int client, const std::atomic<bool>& stop) {
    std::string head;
    std::string early;
    if (!detail::read_head(client, stop, head, early)) {
      ::close(client);
      return;
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard guard(lock);
      // Recorded before the target is checked, so refused requests are listed too.
      lines.push_back(line);
    }
    const auto first_space = line.find(' ');
    const auto second_space = line.find(' ', first_space + 1);
    int upstream = -1;
    if (line.starts_with("CONNECT ") && second_space != std::string::npos) {
      upstream =
          detail::connect_loopback(line.substr(first_space + 1, second_space - first_space - 1));
    }
    if (upstream < 0) {
      detail::send_all(client,
                       "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      ::close(client);
      return;
    }
    // Bytes that arrived behind the request head are already read from the client, so they must go
    // upstream before relaying starts or they would be lost.
    if (detail::send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
        detail::send_all(upstream, early)) {
      detail::relay(client, upstream, stop);
    }
    ::close(upstream);
    ::close(client);
  }
};

ConnectProxy::ConnectProxy() : impl_(std::make_unique<Impl>()) {
  // The callback holds the heap object's address, not this, so it does not depend on where the
  // ConnectProxy itself lives.
  Impl* impl = impl_.get();
  impl_->front = std::make_unique<detail::TcpFront>(
      [impl](int fd, const std::atomic<bool>& stop) { impl->serve(fd, stop); });
}

ConnectProxy::~ConnectProxy() = default;

std::uint16_t ConnectProxy::port() const { return impl_->front->port(); }

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::vector<std::string> ConnectProxy::request_lines() const {
  // Returns a copy made under the lock, since connections may still be adding lines.
  std::lock_guard guard(impl_->lock);
  return impl_->lines;
}

}  // namespace ruvo::test
