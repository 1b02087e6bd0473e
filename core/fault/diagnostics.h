// The connection checks of the diagnostics panel: name resolution of the game server, the
// game server's status query, the in-game browser's UDP channel and the file server. Each
// always yields a verdict and writes one log line; none fails.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace ruvo::fault {

enum class CheckStatus : std::uint8_t { ok = 0, fail = 1, unknown = 2, neutral = 3 };
// "ok", "fail", "unknown", "neutral".
std::string_view to_string(CheckStatus status);

struct DiagCheck {
  std::string id;     // "dns", "game", "cef" or "cdn"
  std::string label;  // the Korean name shown in the panel
  CheckStatus status = CheckStatus::unknown;
  std::string detail;  // a short result text, often empty
  std::string advice;  // what the player should do, empty when nothing is needed
  friend bool operator==(const DiagCheck&, const DiagCheck&) = default;
};

// {"id", "label", "status", "detail", "advice"} in this order.
nlohmann::ordered_json to_json(const DiagCheck& check);

inline constexpr std::string_view DNS_ADVICE =
    "주소를 찾지 못했습니다. 인터넷 연결을 확인하고 VPN 이나 보안 프로그램을 잠시 끈 뒤 다시 "
    "시도하세요. "
    "안 되면 휴대폰 핫스팟 같은 다른 네트워크로 시험해 보세요.";
inline constexpr std::string_view GAME_ADVICE =
    "게임 서버(UDP)에서 답이 없습니다. 서버가 꺼져 있거나 점검 중일 수 있습니다. 아니면 Windows "
    "방화벽이나 "
    "백신, 공유기가 UDP 를 막은 것일 수 있으니 RUVO 접속기와 gta_sa.exe 를 방화벽에서 허용하고, "
    "VPN 을 "
    "끄고, 다른 네트워크로 시험해 보세요.";
inline constexpr std::string_view CEF_NO_IPV4_ADVICE =
    "서버 주소에 IPv4 주소가 없습니다. 게임은 IPv4 로 접속하므로 서버 주소 설정에 문제가 있을 수 "
    "있습니다. 잠시 뒤 다시 시도하고, 계속되면 디스코드로 문의하세요.";
inline constexpr std::string_view CEF_CLOSED_ADVICE =
    "화면(CEF) 통신 포트로 UDP 가 닿지 않는 것 같습니다. 방화벽이나 공유기, VPN 이 UDP 를 막았는지 "
    "확인하고 다른 네트워크로 시험해 보세요.";
inline constexpr std::string_view CEF_UNSURE_DETAIL =
    "게임 안에서 화면이 나오지 않을 때만 다시 확인하세요.";
inline constexpr std::string_view CDN_ADVICE =
    "파일 서버에 연결하지 못했습니다. 인터넷 연결과 방화벽, VPN 을 확인하고 잠시 뒤 다시 "
    "시도하세요. "
    "회사나 학교 네트워크라면 다른 네트워크로 시험해 보세요.";

// The datagram sent to the in-game browser's channel: 0x00 and four 0xFF bytes.
inline constexpr std::string_view CEF_PROBE{"\x00\xFF\xFF\xFF\xFF", 5};

// Resolves the host: ok when it has an address (logged without port), else fail.
DiagCheck check_dns(std::string_view host);
// The status query with a 2.5-second read time-out: ok with the round trip, else fail.
DiagCheck check_game_server(std::string_view host, std::uint16_t port);
// One CEF_PROBE datagram to the host's first IPv4 address, 1.5 seconds for an answer of up
// to 64 bytes: ok on any answer, fail for a closed port or a host without (IPv4) address,
// neutral when it cannot tell (no answer in time among others).
DiagCheck check_cef_port(std::string_view host, std::uint16_t port);
// The file server's HEAD probe as an HTTP status or the failure text: ok for 2xx only.
DiagCheck check_file_server(std::string_view host,
                            const std::variant<std::uint16_t, std::string>& probe);

}  // namespace ruvo::fault
