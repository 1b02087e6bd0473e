// A loopback UDP game server that answers the SA-MP information query, for tests.
//
//   test::SampQueryServer server;                  // 127.0.0.1, port chosen by the system
//   server.set_hostname("\xC7\xD1\xB1\xDB");       // CP949 bytes as the server sends them
//   server.set_reply([](std::string_view request) { return std::optional<std::string>{...}; });
//   server.set_silent(true);                       // receive, never answer
//   server.received()                              // the datagrams that arrived, in order
//   auto next = SampQueryServer::at(server.port() + 2);  // a second one on a given port, or none
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::test {

// An information reply: "SAMP", the request's echo, 'i', password 0, the counts, the
// hostname, game mode and language as length-prefixed texts.
std::string samp_info_reply(std::string_view request, std::string_view hostname,
                            std::uint16_t players, std::uint16_t max_players,
                            std::string_view mode = "RP", std::string_view language = "ko");

class SampQueryServer {
 public:
  SampQueryServer();
  // On 127.0.0.1:`port`; none when that port cannot be bound.
  static std::unique_ptr<SampQueryServer> at(std::uint16_t port);
  ~SampQueryServer();
  SampQueryServer(const SampQueryServer&) = delete;
  SampQueryServer& operator=(const SampQueryServer&) = delete;

  std::uint16_t port() const;
  // The reply to a valid request uses this hostname (raw bytes) and these counts.
  void set_hostname(std::string bytes, std::uint16_t players = 12, std::uint16_t max_players = 100);
  // Replaces the answer: the datagram to send back, or none to stay silent.
  void set_reply(std::function<std::optional<std::string>(std::string_view request)> reply);
  void set_silent(bool silent);
  std::vector<std::string> received() const;

 private:
  struct Impl;
  explicit SampQueryServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ruvo::test
