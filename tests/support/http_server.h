// Loopback HTTP(S) servers for tests: a scripted server (file server, report sink) and a
// CONNECT proxy, both on 127.0.0.1 with a port chosen by the system.
//
//   test::HttpServer server;                        // HTTPS, certificate from the test CA
//   test::trust_test_ca(world);                     // RUVO_TEST_CA_FILE for this test
//   server.serve_file("/client/a.dll", bytes);      // 200, or 206 for "Range: bytes=N-"
//   server.serve("/launcher/news.json", {.status = 404});
//   server.on("/v1/logs", [](const test::Logged& r) { return test::Reply{.body = "{}"}; });
//   ... server.base_url() is "https://127.0.0.1:PORT" ...
//   server.requests()                               // what arrived, in order
//
// Handlers run on the server's threads. Delays and stalls end when the server is destroyed,
// so a test never hangs on a stalled answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvo::test {

class TempWorld;

// PEM files made once per test process in a temporary folder: a test CA, a server
// certificate it signed for 127.0.0.1, ::1 and localhost, and a self-signed certificate for
// the same names that nothing trusts.
struct TestCertificates {
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
  std::string untrusted_cert_file;
  std::string untrusted_key_file;
};
const TestCertificates& test_certificates();

// Sets RUVO_TEST_CA_FILE to the test CA for the life of `world` (test builds honour it for
// loopback hosts only), and clears the proxy variables so requests go straight to loopback.
void trust_test_ca(TempWorld& world);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived.
struct Logged {
  std::string method;
  std::string target;  // path and query exactly as sent, percent escapes included
  std::string path;    // decoded path, no query
  // Plain HTTP: every header line exactly as sent, in order. HTTPS: as the server library
  // parsed them, which sorts them by name and percent-decodes the values; use a plain
  // server where the bytes on the wire matter.
  HeaderList headers;
  std::string body;
  // The first value of a header (name case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

// How to answer one request.
struct Reply {
  int status = 200;
  HeaderList headers{};  // sent as given, e.g. a Content-Range of your own
  std::string body{};
  std::chrono::milliseconds delay{0};  // wait before the head is sent
  // Send this many body bytes, then stall (no more bytes, connection open) until the
  // server ends.
  std::optional<std::size_t> stall_after{};
  // Send this many body bytes, then close the connection; the head announces the whole body.
  std::optional<std::size_t> close_after{};
};

// How Reply::file answers a "Range: bytes=N-" request.
enum class RangeMode {
  Honour,  // 206 with "Content-Range: bytes N-(len-1)/len" and the rest; 416 past the end
  Ignore,  // 200 with the whole body
};
// The answer of a static file to `request`.
Reply file_reply(const Logged& request, std::string_view bytes, RangeMode mode = RangeMode::Honour);

using Handler = std::function<Reply(const Logged&)>;

class HttpServer {
 public:
  enum class Tls {
    Off,        // plain HTTP
    TestCa,     // certificate signed by the test CA
    Untrusted,  // self-signed certificate nobody trusts
  };
  explicit HttpServer(Tls tls = Tls::TestCa);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:PORT" (or "http://..." without TLS), no trailing '/'.
  std::string base_url() const;

  // Answers every method on a decoded path (no query); a later call replaces an earlier one.
  // Paths without a handler get 404.
  void on(const std::string& path, Handler handler);
  void serve(const std::string& path, Reply reply);
  void serve_file(const std::string& path, std::string bytes, RangeMode mode = RangeMode::Honour);

  std::vector<Logged> requests() const;

  // Closes the listening socket: later connections are refused (a plain server's relay still
  // accepts them and closes them at once). Safe inside a handler, whose answer is still sent,
  // so a client that got that answer finds the server gone.
  void stop_listening();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An HTTP proxy that only tunnels (CONNECT), to loopback targets only; any other request or
// target gets 403.
class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:PORT"
  // The request lines received, in order ("CONNECT 127.0.0.1:4431 HTTP/1.1").
  std::vector<std::string> request_lines() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ruvo::test
