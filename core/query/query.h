// The game server's state over the SA-MP information query (UDP). A failed query is never
// an error: it is the offline status.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ruvo::query {

struct ServerStatus {
  bool online = false;
  std::string hostname;     // decoded text, never markup
  std::uint32_t rtt_ms = 0;  // round trip, saturating
  std::uint16_t players = 0;      // not sent to the page
  std::uint16_t max_players = 0;  // not sent to the page
  friend bool operator==(const ServerStatus&, const ServerStatus&) = default;
};

// {"online", "hostname", "rtt_ms"} in this order; the counts are left out.
nlohmann::ordered_json to_json(const ServerStatus& status);

// The useful part of a valid information reply.
struct ServerInfo {
  std::string hostname;
  std::uint16_t players = 0;
  std::uint16_t max_players = 0;
  friend bool operator==(const ServerInfo&, const ServerInfo&) = default;
};

// The 11-byte request: "SAMP", the IPv4 address's four octets, the port (little-endian), 'i'.
std::string info_request(std::uint32_t ipv4_host_order, std::uint16_t port);
// None unless the bytes are a complete information reply whose three texts fit.
std::optional<ServerInfo> parse_info_reply(std::string_view bytes);
// EUC-KR (CP949), or UTF-8 / UTF-16 when the text starts with that byte-order mark;
// malformed sequences become U+FFFD.
std::string decode_hostname(std::string_view bytes);

// One request to the first IPv4 address of `host`, one datagram back from that address and
// port within `read_timeout`. Every failure gives the offline status.
ServerStatus query_server(std::string_view host, std::uint16_t port,
                          std::chrono::milliseconds read_timeout);

}  // namespace ruvo::query
