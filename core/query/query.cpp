/*
 * Asks a game server for its state with one UDP datagram and decodes the reply. query_server
 * resolves the host, sends what info_request builds, and passes the answer through
 * parse_info_reply, which walks the length-prefixed texts with skip_text and turns the host name
 * into UTF-8. A failure at any step returns a default ServerStatus, which is offline. Nothing is
 * shared between calls.
 */
#include "query/query.h"

#include <algorithm>
#include <array>
#include <limits>

#include "os/text.h"
#include "os/udp.h"
#include "util/util.h"

namespace ruvo::query {

namespace {

constexpr std::string_view MAGIC = "SAMP";
constexpr std::size_t MAX_REPLY = 2048;
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

std::uint16_t read_u16(std::string_view bytes, std::size_t at) {
  // The casts to an unsigned byte come first because char may be signed, and a byte such as 0xFF
  // would otherwise spread ones into the high bits. Bytes 61 1E give 0x1E61, which is 7777.
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  // Each byte is widened to 32 unsigned bits before the shift, so moving the last one up by 24
  // does not overflow an int.
  for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * i);
  return v;
}

// Skips one length-prefixed text at `pos`; false when it does not fit.
bool skip_text(std::string_view bytes, std::size_t& pos, std::string_view* text) {
  // Needs pos <= bytes.size(). The checks compare with the bytes left instead of adding to pos, so
  // a huge length from the network cannot overflow. After false, pos may already stand behind the
  // length, so the caller has to give up.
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
  // A last byte without a partner is half a unit and becomes one replacement character.
  if (bytes.size() % 2 != 0) out += REPLACEMENT;
  return out;
}

// CP949 one character at a time, one U+FFFD per byte that starts no valid sequence.
std::string decode_cp949(std::string_view bytes) {
  std::string out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++pos;
      continue;
    }
    std::optional<std::string> decoded;
    // 0x80 and 0xFF start no CP949 pair, and a lead byte at the end has no partner. B0 A1 decodes
    // to U+AC00 and moves on by two bytes.
    if (lead != 0x80 && lead != 0xFF && pos + 1 < bytes.size()) {
      decoded = os::text::cp949_pair(bytes[pos], bytes[pos + 1]);
    }
    if (decoded) {
      out += *decoded;
      pos += 2;
    } else {
      out += REPLACEMENT;
      // Steps over the bad byte only, so the next one gets its own chance: FF 41 gives U+FFFD and
      // then "A".
      ++pos;
    }
  }
  return out;
}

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
  // The byte-order mark is cut off before decoding, so it does not show up in the name.
  if (bytes.starts_with("\xEF\xBB\xBF")) return util::to_valid_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  return decode_cp949(bytes);
}

std::optional<ServerInfo> parse_info_reply(std::string_view bytes) {
  // The texts start at offset 16 and the first length takes four bytes, hence at least 20. This
  // check also covers the fixed offsets read below.
  if (bytes.size() < 20 || bytes.substr(0, 4) != MAGIC || bytes[10] != 'i') return std::nullopt;
  std::size_t pos = 16;
  std::string_view hostname;
  if (!skip_text(bytes, pos, &hostname)) return std::nullopt;
  if (!skip_text(bytes, pos, nullptr)) return std::nullopt;  // game mode
  // The second and third texts are not used, but a reply cut off inside them is rejected.
  if (!skip_text(bytes, pos, nullptr)) return std::nullopt;  // language
  return ServerInfo{.hostname = decode_hostname(hostname),
                    .players = read_u16(bytes, 12),
                    .max_players = read_u16(bytes, 14)};
}

ServerStatus query_server(std::string_view host, std::uint16_t port,
                          std::chrono::milliseconds read_timeout) {
  const auto address = os::udp::resolve_ipv4(host, port);
  if (!address) return {};
  const std::uint32_t ipv4 = (std::uint32_t{(*address)[0]} << 24) | (std::uint32_t{(*address)[1]} << 16) |
                             (std::uint32_t{(*address)[2]} << 8) | std::uint32_t{(*address)[3]};
  const auto answer = os::udp::exchange(*address, port, info_request(ipv4, port), read_timeout, MAX_REPLY);
  if (!answer) return {};
  auto info = parse_info_reply(answer->bytes);
  if (!info) return {};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(answer->rtt).count();
  const auto limit = static_cast<long long>(std::numeric_limits<std::uint32_t>::max());
  return ServerStatus{.online = true,
                      .hostname = std::move(info->hostname),
                      .rtt_ms = static_cast<std::uint32_t>(std::clamp<long long>(ms, 0, limit)),
                      .players = info->players,
                      .max_players = info->max_players};
}

}  // namespace ruvo::query
