#include "query/query.h"

#include <arpa/inet.h>
#include <iconv.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "util/util.h"

namespace ruvo::query {

namespace {

constexpr std::string_view MAGIC = "SAMP";
constexpr std::size_t MAX_REPLY = 2048;
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

std::uint16_t read_u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * i);
  return v;
}

// Skips one length-prefixed text at `pos`; false when it does not fit.
bool skip_text(std::string_view bytes, std::size_t& pos, std::string_view* text) {
  if (bytes.size() - pos < 4) return false;
  const std::uint64_t len = read_u32(bytes, pos);
  pos += 4;
  if (bytes.size() - pos < len) return false;
  if (text != nullptr) *text = bytes.substr(pos, static_cast<std::size_t>(len));
  pos += static_cast<std::size_t>(len);
  return true;
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<std::uint8_t>(bytes[i]);
    const auto b = static_cast<std::uint8_t>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a));
  }
  std::string out = util::from_utf16(units);
  if (bytes.size() % 2 != 0) out += REPLACEMENT;
  return out;
}

// CP949 through iconv, one U+FFFD per byte that starts no valid sequence.
std::string decode_cp949(std::string_view bytes) {
  iconv_t cd = iconv_open("UTF-8", "CP949");
  if (cd == reinterpret_cast<iconv_t>(-1)) return util::to_valid_utf8(bytes);
  std::string out;
  std::array<char, 512> buffer{};
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    const std::size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer.data(), buffer.size() - dst_left);
    if (rc != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or an incomplete sequence at the end: replace one byte and go on.
    out += REPLACEMENT;
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

nlohmann::ordered_json to_json(const ServerStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["online"] = status.online;
  out["hostname"] = status.hostname;
  out["rtt_ms"] = status.rtt_ms;
  return out;
}

std::string info_request(std::uint32_t ipv4_host_order, std::uint16_t port) {
  std::string out(MAGIC);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((ipv4_host_order >> shift) & 0xFF));
  out.push_back(static_cast<char>(port & 0xFF));
  out.push_back(static_cast<char>(port >> 8));
  out.push_back('i');
  return out;
}

std::string decode_hostname(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return util::to_valid_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  return decode_cp949(bytes);
}

std::optional<ServerInfo> parse_info_reply(std::string_view bytes) {
  if (bytes.size() < 20 || bytes.substr(0, 4) != MAGIC || bytes[10] != 'i') return std::nullopt;
  std::size_t pos = 16;
  std::string_view hostname;
  if (!skip_text(bytes, pos, &hostname)) return std::nullopt;
  if (!skip_text(bytes, pos, nullptr)) return std::nullopt;  // game mode
  if (!skip_text(bytes, pos, nullptr)) return std::nullopt;  // language
  return ServerInfo{.hostname = decode_hostname(hostname),
                    .players = read_u16(bytes, 12),
                    .max_players = read_u16(bytes, 14)};
}

ServerStatus query_server(std::string_view host, std::uint16_t port,
                          std::chrono::milliseconds read_timeout) {
  const std::string host_text(host);
  const std::string port_text = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &found) != 0) return {};
  std::optional<sockaddr_in> target;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in addr{};
      std::memcpy(&addr, ai->ai_addr, sizeof addr);
      target = addr;
      break;
    }
  }
  ::freeaddrinfo(found);
  if (!target) return {};

  Socket sock{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) return {};
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(sock.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return {};
  // A connected socket drops datagrams from any other address or port.
  if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&*target), sizeof *target) != 0) return {};
  // A zero time-out would mean no time-out at all.
  const auto wait = std::max(read_timeout, std::chrono::milliseconds(1));
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  if (::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return {};

  const std::string request = info_request(ntohl(target->sin_addr.s_addr), port);
  const auto start = std::chrono::steady_clock::now();
  if (::send(sock.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return {};
  }
  std::array<char, MAX_REPLY> buffer{};
  ssize_t got = -1;
  do {
    got = ::recv(sock.fd, buffer.data(), buffer.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return {};
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  auto info = parse_info_reply(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  if (!info) return {};
  const auto limit = static_cast<long long>(std::numeric_limits<std::uint32_t>::max());
  return ServerStatus{.online = true,
                      .hostname = std::move(info->hostname),
                      .rtt_ms = static_cast<std::uint32_t>(std::clamp<long long>(elapsed, 0, limit)),
                      .players = info->players,
                      .max_players = info->max_players};
}

}  // namespace ruvo::query
