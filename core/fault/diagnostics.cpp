/*
 * Runs the connection checks and turns each outcome into a DiagCheck with a status, a short detail
 * and advice. The checks share no state and can run in any order. Three of them do their own
 * network call, while check_file_server judges a probe result that the caller hands in. For the
 * browser channel, probe_cef reduces everything that can go wrong to one IoError, and
 * check_cef_port picks the verdict from its kind.
 */
#include "fault/diagnostics.h"

#include <fmt/format.h>

#include <chrono>

#include "log/log.h"
#include "os/udp.h"
#include "query/query.h"
#include "util/util.h"

namespace ruvo::fault {

namespace {

using namespace std::chrono_literals;

constexpr auto GAME_TIMEOUT = 2500ms;
constexpr auto CEF_TIMEOUT = 1500ms;
constexpr std::size_t CEF_MAX_ANSWER = 64;

constexpr std::string_view NO_ADDRESS_TEXT = "no address";
constexpr std::string_view NO_IPV4 = "no ipv4";

DiagCheck make(std::string_view id, std::string_view label, CheckStatus status,
               std::string_view detail = {}, std::string_view advice = {}) {
  return DiagCheck{std::string(id), std::string(label), status, std::string(detail),
                   std::string(advice)};
}

// The verdict keys on the kind; the text is the resolver's, for the log.
os::IoError no_address(std::string text) {
  // check_cef_port recognises this case by NotFound together with an absent system code, so both
  // ends have to change together.
  return os::IoError::from_kind(os::ErrorKind::NotFound, std::move(text));
}

os::IoResult<void> probe_cef(std::string_view host, std::uint16_t port) {
  auto addresses = os::udp::resolve(host, port);
  // A name that could not be looked up at all (refused before the look-up included) has no
  // address either: a failure, not the neutral "no answer before joining".
  if (!addresses) return std::unexpected(no_address(addresses.error().text()));
  if (addresses->empty()) return std::unexpected(no_address(std::string(NO_ADDRESS_TEXT)));
  // Stops at the first IPv4 address whatever comes of it; later ones are not tried, so the wait is
  // bound to a single exchange. Addresses of another family are skipped.
  for (const os::udp::Address& address : *addresses) {
    const auto* v4 = std::get_if<os::udp::Ipv4>(&address);
    if (v4 == nullptr) continue;
    auto answer = os::udp::exchange(*v4, port, CEF_PROBE, CEF_TIMEOUT, CEF_MAX_ANSWER);
    if (!answer) return std::unexpected(answer.error());
    // The content of the answer is not looked at: that something came back is the whole proof.
    return {};
  }
  return std::unexpected(
      os::IoError::from_kind(os::ErrorKind::AddrNotAvailable, std::string(NO_IPV4)));
}

}  // namespace

std::string_view to_string(CheckStatus status) {
  switch (status) {
    case CheckStatus::ok:
      return "ok";
    case CheckStatus::fail:
      return "fail";
    case CheckStatus::unknown:
      return "unknown";
    case CheckStatus::neutral:
      return "neutral";
  }
  // Reached only by a value outside the enumerators, for instance one cast from a number.
  return "unknown";
}

nlohmann::ordered_json to_json(const DiagCheck& check) {
  // An ordered_json object keeps insertion order, so the order of these assignments is the order
  // of the keys in the output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = check.id;
  out["label"] = check.label;
  out["status"] = to_string(check.status);
  out["detail"] = check.detail;
  out["advice"] = check.advice;
  return out;
}

DiagCheck check_dns(std::string_view host) {
  constexpr std::string_view id = "dns";
  constexpr std::string_view label = "주소 찾기";
  // Port 0 will do because the addresses are never connected to, just counted and logged.
  auto addresses = os::udp::resolve(host, 0);
  if (!addresses) {
    log::log(fmt::format("diagnostics dns {}: {}", host, addresses.error().text()));
    return make(id, label, CheckStatus::fail, "", DNS_ADVICE);
  }
  // A look-up can succeed with an empty list. The player gets the same verdict as for a failed
  // look-up, the log line tells the two apart, and the return keeps front() below from running on
  // nothing.
  if (addresses->empty()) {
    log::log(fmt::format("diagnostics dns {}: no address", host));
    return make(id, label, CheckStatus::fail, "", DNS_ADVICE);
  }
  log::log(fmt::format("diagnostics dns {} = {}", host, os::udp::address_text(addresses->front())));
  return make(id, label, CheckStatus::ok);
}

DiagCheck check_game_server(std::string_view host, std::uint16_t port) {
  const query::ServerStatus status = query::query_server(host, port, GAME_TIMEOUT);
  // Logged before the verdict so that the round trip is on record for a server reported offline as
  // well.
  log::log(fmt::format("diagnostics game {}:{} online={} rtt={}ms", host, port, status.online,
                       status.rtt_ms));
  if (status.online)
    return make("game", "게임 서버", CheckStatus::ok, fmt::format("응답 {}ms", status.rtt_ms));
  return make("game", "게임 서버", CheckStatus::fail, "응답 없음", GAME_ADVICE);
}

DiagCheck check_cef_port(std::string_view host, std::uint16_t port) {
  constexpr std::string_view id = "cef";
  constexpr std::string_view label = "화면 통신";
  const auto outcome = probe_cef(host, port);
  log::log(fmt::format(
      "diagnostics cef {}:{}: {}", host, port,
      outcome ? std::string("Ok(())") : "Err(" + util::debug_quoted(outcome.error().text()) + ")"));
  if (outcome) return make(id, label, CheckStatus::ok);
  const os::IoError& error = outcome.error();
  // The tests from here on go from the specific kinds to the vague rest. This one catches the
  // error probe_cef makes when it found addresses but no IPv4 among them.
  if (error.kind == os::ErrorKind::AddrNotAvailable) {
    return make(id, label, CheckStatus::fail, "확인할 수 없습니다", CEF_NO_IPV4_ADVICE);
  }
  // The missing code separates a failed look-up from a NotFound that the system itself reported,
  // which falls through to neutral.
  if (!error.code && error.kind == os::ErrorKind::NotFound)
    return make(id, label, CheckStatus::fail, "", DNS_ADVICE);
  // UDP has no connection to refuse; a closed port is noticed through an ICMP reply, which a
  // socket reports as refused on POSIX systems and as reset on Windows.
  if (error.kind == os::ErrorKind::ConnectionRefused ||
      error.kind == os::ErrorKind::ConnectionReset) {
    return make(id, label, CheckStatus::fail, "닫혀 있음", CEF_CLOSED_ADVICE);
  }
  // Silence proves nothing, as a time-out may come from a healthy channel, so this is not a
  // failure.
  return make(id, label, CheckStatus::neutral, CEF_UNSURE_DETAIL);
}

DiagCheck check_file_server(std::string_view host,
                            const std::variant<std::uint16_t, std::string>& probe) {
  // Null means that the variant holds the failure text, which is why std::get of the string is
  // reached in that case alone.
  const auto* status = std::get_if<std::uint16_t>(&probe);
  log::log(fmt::format("diagnostics cdn {}: {}", host,
                       status != nullptr
                           ? fmt::format("Ok({})", *status)
                           : "Err(" + util::debug_quoted(std::get<std::string>(probe)) + ")"));
  // Redirects fail too: 204 is ok, 302 is not.
  if (status != nullptr && *status >= 200 && *status <= 299)
    return make("cdn", "파일 서버", CheckStatus::ok);
  return make("cdn", "파일 서버", CheckStatus::fail, "", CDN_ADVICE);
}

}  // namespace ruvo::fault
