/*
 * Answers game server information queries over loopback UDP from one background thread. The socket
 * is bound before the object is built, and the constructor reads back its port and then starts the
 * thread. For each datagram the thread records the request, picks an answer under the mutex and
 * sends it after releasing the mutex. Setters take the same mutex, so a test can change the answer
 * while the server runs.
 */
#include "udp_query_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ruvo::test {

namespace {

// Low byte first: 300 is 0x012C and goes out as 2C 01.
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

// A four-byte length, low byte first, comes before the text: "RP" becomes 02 00 00 00 'R' 'P'. The
// length counts bytes, not characters.
void put_text(std::string& out, std::string_view text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  out.append(text);
}

}  // namespace

std::string samp_info_reply(std::string_view request, std::string_view hostname,
                            std::uint16_t players, std::uint16_t max_players,
                            std::string_view mode, std::string_view language) {
  // The first ten request bytes are echoed, and a shorter request is padded with zeros so that the
  // later fields keep their offsets. With "RU:VO", "RP" and "ko" the reply has 16 + 9 + 6 + 6 = 37
  // bytes.
  std::string out(request.substr(0, 10));
  out.resize(10, '\0');
  out.push_back('i');
  out.push_back('\0');
  put_u16(out, players);
  put_u16(out, max_players);
  put_text(out, hostname);
  put_text(out, mode);
  put_text(out, language);
  return out;
}

struct SampQueryServer::Impl {
  int fd = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stop{false};
  // Guards the answer settings and the received list, which the test and the server thread share.
  mutable std::mutex mutex;
  std::string hostname = "RU:VO";
  std::uint16_t players = 12;
  std::uint16_t max_players = 100;
  bool silent = false;
  std::function<std::optional<std::string>(std::string_view)> reply;
  std::vector<std::string> received;
  std::thread thread;

  void run() {
    std::array<char, 4096> buffer{};
    while (!stop.load()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &from_len);
      // Zero is not an end here: an empty datagram is valid in UDP and is recorded as an empty
      // string.
      if (got < 0) continue;
      const std::string request(buffer.data(), static_cast<std::size_t>(got));
      std::optional<std::string> answer;
      {
        std::lock_guard lock(mutex);
        // Recorded before the silent check, so a test can still see requests that got no answer.
        received.push_back(request);
        if (silent) continue;
        // A custom reply sees every datagram, even a malformed one, and returning none sends
        // nothing. It runs with the mutex held, so it must not call this server's setters or
        // received().
        if (reply) {
          answer = reply(request);
        } else if (request.size() == 11 && request.starts_with("SAMP") && request[10] == 'i') {
          answer = samp_info_reply(request, hostname, players, max_players);
        }
      }
      if (answer) {
        ::sendto(fd, answer->data(), answer->size(), 0, reinterpret_cast<const sockaddr*>(&from), from_len);
      }
    }
  }
};

namespace {

// A socket on 127.0.0.1:`port` (0: chosen by the system), or -1.
int bind_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

SampQueryServer::SampQueryServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  sockaddr_in addr{};
  // With port 0 the system chose the number, so the real one has to be read back from the socket.
  socklen_t len = sizeof addr;
  ::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->port = ntohs(addr.sin_port);
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

SampQueryServer::SampQueryServer()
    : SampQueryServer([] {
        auto impl = std::make_unique<Impl>();
        impl->fd = bind_loopback(0);
        // Failing to bind throws here, while at() returns null, so a caller can try another port.
        if (impl->fd < 0) throw std::runtime_error("udp bind");
        return impl;
      }()) {}

std::unique_ptr<SampQueryServer> SampQueryServer::at(std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  impl->fd = bind_loopback(port);
  if (impl->fd < 0) return nullptr;
  return std::unique_ptr<SampQueryServer>(new SampQueryServer(std::move(impl)));
}

SampQueryServer::~SampQueryServer() {
  // The thread sees the flag after at most one 50 ms poll, unless a custom reply is still running.
  // It is joined before the socket closes, so it never polls a closed descriptor.
  impl_->stop = true;
  impl_->thread.join();
  ::close(impl_->fd);
}

std::uint16_t SampQueryServer::port() const { return impl_->port; }

void SampQueryServer::set_hostname(std::string bytes, std::uint16_t players, std::uint16_t max_players) {
  std::lock_guard lock(impl_->mutex);
  impl_->hostname = std::move(bytes);
  impl_->players = players;
  impl_->max_players = max_players;
}

void SampQueryServer::set_reply(std::function<std::optional<std::string>(std::string_view)> reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->reply = std::move(reply);
}

void SampQueryServer::set_silent(bool silent) {
  std::lock_guard lock(impl_->mutex);
  impl_->silent = silent;
}

std::vector<std::string> SampQueryServer::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

}  // namespace ruvo::test
