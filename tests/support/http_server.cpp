#include "http_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <thread>

#include "tcp_front.h"

namespace ruvo::test {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Sleeps up to `total`, waking early when `stop` is set.
void wait_unless(const std::atomic<bool>& stop, std::chrono::milliseconds total) {
  const auto until = std::chrono::steady_clock::now() + total;
  while (!stop && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// "bytes=N-" -> N.
std::optional<std::size_t> range_start(const std::string& value) {
  if (!value.starts_with("bytes=") || !value.ends_with("-")) return std::nullopt;
  const std::string digits = value.substr(6, value.size() - 7);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return std::nullopt;
  return static_cast<std::size_t>(std::stoull(digits));
}

}  // namespace

std::optional<std::string> Logged::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

Reply file_reply(const Logged& request, std::string_view bytes, RangeMode mode) {
  Reply reply;
  const auto range = request.header("Range");
  if (mode == RangeMode::Ignore || !range) {
    reply.body = std::string(bytes);
    return reply;
  }
  const auto start = range_start(*range);
  if (!start || *start >= bytes.size()) {
    reply.status = 416;
    reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(bytes.size()));
    return reply;
  }
  reply.status = 206;
  reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(*start) + "-" +
                                                  std::to_string(bytes.size() - 1) + "/" +
                                                  std::to_string(bytes.size()));
  reply.body = std::string(bytes.substr(*start));
  return reply;
}

struct HttpServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::atomic<bool> stopping{false};
  // The library's stop() may run once only: a second one, while the listener ends, fails
  // its own check that the socket is still open.
  std::atomic<bool> listener_closed{false};
  int port = 0;
  bool tls = false;
  mutable std::mutex lock;
  std::map<std::string, Handler> handlers;
  std::vector<Logged> log;
  // Plain HTTP: a relay in front of the server keeps each connection's request head as it
  // came, by the relay's own port towards the server (the server's remote port).
  std::unique_ptr<detail::TcpFront> front;
  std::map<int, std::string> raw_heads;

  void pass_through(int client, const std::atomic<bool>& stop) {
    std::string head;
    std::string rest;
    const int upstream = detail::read_head(client, stop, head, rest)
                             ? detail::connect_loopback("127.0.0.1:" + std::to_string(port))
                             : -1;
    if (upstream >= 0) {
      {
        std::lock_guard guard(lock);
        raw_heads[detail::local_port(upstream)] = head;
      }
      if (detail::send_all(upstream, head) && detail::send_all(upstream, rest)) {
        detail::relay(client, upstream, stop);
      }
      ::close(upstream);
    }
    ::close(client);
  }

  // Header lines of a raw head, in order, values as sent.
  static HeaderList parse_head(const std::string& head) {
    HeaderList out;
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos) {
      const std::size_t start = at + 2;
      at = head.find("\r\n", start);
      if (at == std::string::npos || at == start) break;
      const std::string line = head.substr(start, at - start);
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::size_t value = colon + 1;
      while (value < line.size() && (line[value] == ' ' || line[value] == '\t')) ++value;
      out.emplace_back(line.substr(0, colon), line.substr(value));
    }
    return out;
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    // The library would cut the body to the requested range itself; the script decides.
    const_cast<httplib::Request&>(req).ranges.clear();
    Logged logged;
    logged.method = req.method;
    logged.target = req.target;
    logged.path = req.path;
    logged.body = req.body;
    Handler handler;
    {
      std::lock_guard guard(lock);
      if (auto raw = raw_heads.find(req.remote_port); raw != raw_heads.end()) {
        logged.headers = parse_head(raw->second);
        raw_heads.erase(raw);
      } else {
        for (const auto& [name, value] : req.headers) logged.headers.emplace_back(name, value);
      }
      log.push_back(logged);
      if (auto it = handlers.find(req.path); it != handlers.end()) handler = it->second;
    }
    Reply reply = handler ? handler(logged) : Reply{.status = 404};
    wait_unless(stopping, reply.delay);
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    const std::string content_type = "application/octet-stream";
    if (!reply.stall_after && !reply.close_after) {
      res.set_content(reply.body, content_type);
      return;
    }
    auto body = std::make_shared<std::string>(std::move(reply.body));
    const std::size_t cut =
        std::min(body->size(), reply.stall_after ? *reply.stall_after : *reply.close_after);
    const bool stall = reply.stall_after.has_value();
    res.set_content_provider(
        body->size(), content_type,
        [this, body, cut, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset < cut) return sink.write(body->data() + offset, cut - offset);
          if (!stall) return false;  // closes the connection mid-body
          wait_unless(stopping, std::chrono::hours(1));
          return false;
        });
  }
};

HttpServer::HttpServer(Tls tls) : impl_(std::make_unique<Impl>()) {
  const TestCertificates& certs = test_certificates();
  switch (tls) {
    case Tls::Off:
      impl_->server = std::make_unique<httplib::Server>();
      break;
    case Tls::TestCa:
      impl_->server =
          std::make_unique<httplib::SSLServer>(certs.cert_file.c_str(), certs.key_file.c_str());
      break;
    case Tls::Untrusted:
      impl_->server = std::make_unique<httplib::SSLServer>(certs.untrusted_cert_file.c_str(),
                                                           certs.untrusted_key_file.c_str());
      break;
  }
  impl_->tls = tls != Tls::Off;
  Impl* impl = impl_.get();
  const auto handler = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->answer(req, res);
  };
  impl_->server->Get(".*", handler);
  impl_->server->Post(".*", handler);
  impl_->server->Put(".*", handler);
  impl_->server->Delete(".*", handler);
  // More handler threads than the launcher ever opens connections, so a test can see how
  // many requests a client really runs at once.
  impl_->server->new_task_queue = [] { return new httplib::ThreadPool(32); };
  // As a real file server: without it the answer's first small write after the TLS session
  // tickets waits for the client's delayed acknowledgement, about 40 ms per request.
  impl_->server->set_tcp_nodelay(true);
  impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) {
    ADD_FAILURE() << "the loopback HTTP server cannot bind";
    return;
  }
  impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
  if (tls == Tls::Off) {
    // One request per connection, so every request's head passes the relay.
    impl_->server->set_keep_alive_max_count(1);
    impl_->front = std::make_unique<detail::TcpFront>(
        [impl](int fd, const std::atomic<bool>& stop) { impl->pass_through(fd, stop); });
  }
  // stop() does nothing to a server that is not running yet, so wait for it to run.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!impl_->server->is_running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

HttpServer::~HttpServer() {
  impl_->stopping = true;
  impl_->front.reset();
  stop_listening();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t HttpServer::port() const {
  return impl_->front ? impl_->front->port() : static_cast<std::uint16_t>(impl_->port);
}

std::string HttpServer::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

void HttpServer::on(const std::string& path, Handler handler) {
  std::lock_guard guard(impl_->lock);
  impl_->handlers[path] = std::move(handler);
}

void HttpServer::serve(const std::string& path, Reply reply) {
  on(path, [reply = std::move(reply)](const Logged&) { return reply; });
}

void HttpServer::serve_file(const std::string& path, std::string bytes, RangeMode mode) {
  on(path, [bytes = std::move(bytes), mode](const Logged& request) {
    return file_reply(request, bytes, mode);
  });
}

void HttpServer::stop_listening() {
  if (!impl_->listener_closed.exchange(true)) impl_->server->stop();
}

std::vector<Logged> HttpServer::requests() const {
  std::lock_guard guard(impl_->lock);
  return impl_->log;
}

}  // namespace ruvo::test
