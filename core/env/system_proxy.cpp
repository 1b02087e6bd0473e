#include <optional>
#include <string>
#include <string_view>

#include "env/env.h"
#include "os/registry.h"
#include "util/util.h"

namespace ruvo::env {

namespace {

constexpr std::string_view INTERNET_SETTINGS =
    R"(Software\Microsoft\Windows\CurrentVersion\Internet Settings)";

// ASCII blanks and controls, C1 controls and the other Unicode White_Space characters.
bool has_blank_or_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Covers the ASCII controls, the blank itself (0x20) and DEL.
    if (byte <= 0x20 || byte == 0x7F) return true;
    if (byte >= 0x80) {
      // A multi-byte character is blank when trimming it away leaves nothing.
      std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
      // substr stops at the end of the text, so a character cut short there is simply shorter.
      const std::string_view character = text.substr(i, length);
      if (util::trim(character).empty()) return true;
      if (byte == 0xC2 && character.size() == 2) {
        const auto second = static_cast<unsigned char>(character[1]);
        if (second >= 0x80 && second <= 0x9F) return true;  // C1 controls
      }
      // Skips the bytes just examined; the loop's own step adds the last one.
      i += character.size() - 1;
    }
  }
  return false;
}

// Of "http=a:1;https=b:2" the https address, else the http one.
std::optional<std::string_view> pick_from_list(std::string_view list) {
  std::optional<std::string_view> https;
  std::optional<std::string_view> http;
  std::size_t start = 0;
  // The last item sets start to size + 1, which ends the loop. A list ending in ';' gets one more,
  // empty item, skipped for lack of '='.
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(';', start), list.size());
    const std::string_view item = list.substr(start, end - start);
    start = end + 1;
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string scheme = util::ascii_lowercase(util::trim(item.substr(0, equals)));
    const std::string_view address = util::trim(item.substr(equals + 1));
    // Of repeated entries the first one counts.
    if (scheme == "https" && !https) https = address;
    if (scheme == "http" && !http) http = address;
  }
  return https ? https : http;
}

}  // namespace

std::optional<std::string> system_proxy() {
  using namespace os::registry;
  const auto enabled =
      get_value(Hive::CurrentUser, View::Default, INTERNET_SETTINGS, "ProxyEnable");
  // The address may stay in the registry while the proxy is switched off, so the switch decides
  // before the text is read.
  if (!enabled || enabled->type != ValueType::Dword || enabled->dword != 1) return std::nullopt;
  const auto server = get_value(Hive::CurrentUser, View::Default, INTERNET_SETTINGS, "ProxyServer");
  if (!server || (server->type != ValueType::Sz && server->type != ValueType::ExpandSz)) {
    return std::nullopt;
  }
  return parse_proxy_server(server->text);
}

std::optional<std::string> parse_proxy_server(std::string_view value) {
  const std::string_view text = util::trim(value);
  if (text.empty()) return std::nullopt;
  std::string_view chosen = text;
  // A '=' marks the list form. A list with neither an http nor an https entry, such as
  // "socks=a:1", gives none.
  if (text.find('=') != std::string_view::npos) {
    const auto picked = pick_from_list(text);
    if (!picked) return std::nullopt;
    chosen = *picked;
  }
  if (chosen.empty() || has_blank_or_control(chosen)) return std::nullopt;
  if (chosen.find("://") == std::string_view::npos) return "http://" + std::string(chosen);
  if (!chosen.starts_with("http://") && !chosen.starts_with("https://")) return std::nullopt;
  return std::string(chosen);
}

}  // namespace ruvo::env
