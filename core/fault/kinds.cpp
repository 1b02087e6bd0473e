/*
 * Sorts failures into DownloadFaultKind values and names those values for the log and the launch
 * report. There are three ways in: a structured IoError, an error text that ends in a system code,
 * and a free network text. The first two meet in kind_of_os_code, which falls back on
 * kind_of_category, so the same code gets the same kind by either route. The network text is
 * matched by words instead. All functions are pure and share nothing but these tables.
 */
#include <charconv>
#include <string>
#include <string_view>

#include "fault/fault.h"
#include "fault/text.h"
#include "util/util.h"

namespace ruvo::fault {

namespace {

std::string_view tag_name(FaultTag tag) {
  switch (tag) {
    case FaultTag::NoSpace: return "NoSpace";
    case FaultTag::Access: return "Access";
    case FaultTag::PathTooLong: return "PathTooLong";
    case FaultTag::Connect: return "Connect";
    case FaultTag::Timeout: return "Timeout";
    case FaultTag::Dns: return "Dns";
    case FaultTag::Tls: return "Tls";
    case FaultTag::Http: return "Http";
    case FaultTag::Truncated: return "Truncated";
    case FaultTag::Hash: return "Hash";
    case FaultTag::Other: return "Other";
  }
  return "Other";
}

// Coarse mapping for errors without a telling code. It cannot yield PathTooLong, Dns, Tls, Hash or
// Http, since no category here stands for them.
DownloadFaultKind kind_of_category(os::ErrorKind category) {
  using os::ErrorKind;
  switch (category) {
    case ErrorKind::PermissionDenied: return kind(FaultTag::Access);
    case ErrorKind::ConnectionRefused:
    case ErrorKind::ConnectionReset:
    case ErrorKind::ConnectionAborted:
    case ErrorKind::NotConnected:
    case ErrorKind::AddrNotAvailable:
    case ErrorKind::BrokenPipe: return kind(FaultTag::Connect);
    case ErrorKind::TimedOut: return kind(FaultTag::Timeout);
    case ErrorKind::StorageFull: return kind(FaultTag::NoSpace);
    case ErrorKind::UnexpectedEof: return kind(FaultTag::Truncated);
    default: return kind(FaultTag::Other);
  }
}

// The Windows codes for access denied, sharing and lock violation, disk full and file
// name too long, together with the POSIX numbers for no space and name too long.
DownloadFaultKind kind_of_os_code(std::int32_t code) {
  // Both number sets live in one switch, so a new entry must not clash with a code of the other
  // system. Codes not listed are first turned into a category by win_error_kind.
  switch (code) {
    case 5:
    case 32:
    case 33: return kind(FaultTag::Access);
    case 28:
    case 39:
    case 112: return kind(FaultTag::NoSpace);
    case 36:
    case 206: return kind(FaultTag::PathTooLong);
    default: return kind_of_category(os::win_error_kind(code));
  }
}

// Plain substring search, case-sensitive and blind to word borders: "ssl" also matches inside
// "openssl". Callers lower the text first.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string to_string(DownloadFaultKind kind) {
  std::string out(tag_name(kind.tag));
  if (kind.tag == FaultTag::Http) {
    out += '(';
    out += std::to_string(kind.status);
    out += ')';
  }
  return out;
}

std::string_view machine_code(DownloadFaultKind kind) {
  switch (kind.tag) {
    case FaultTag::NoSpace: return "dl_no_space";
    case FaultTag::Access: return "dl_access";
    case FaultTag::PathTooLong: return "dl_path_too_long";
    case FaultTag::Connect: return "dl_connect";
    case FaultTag::Timeout: return "dl_timeout";
    case FaultTag::Dns: return "dl_dns";
    case FaultTag::Tls: return "dl_tls";
    case FaultTag::Http:
      // The exact statuses come before the range. 503 gives dl_http_5xx, while 429, 302 or the
      // status 0 of a bare kind end in dl_http_other.
      if (kind.status == 403) return "dl_http_403";
      if (kind.status == 404) return "dl_http_404";
      if (kind.status >= 500) return "dl_http_5xx";
      return "dl_http_other";
    case FaultTag::Truncated: return "dl_truncated";
    case FaultTag::Hash: return "dl_hash";
    case FaultTag::Other: return "dl_other";
  }
  return "dl_other";
}

DownloadFaultKind kind_of_io_error(const os::IoError& error) {
  // Goes from the most precise source to the least: a network error carries a finished fault, a
  // system code can still tell a long path from other errors, and the category is what remains.
  if (error.net) return error.net->fault;
  if (error.code) return kind_of_os_code(*error.code);
  return kind_of_category(error.kind);
}

DownloadFaultKind kind_from_os_error_text(std::string_view text) {
  constexpr std::string_view marker = "os error ";
  // The last marker counts, so in a text that wraps another error the innermost code at the end
  // decides. "write failed (os error 112)" leaves "112)", then 112, which is NoSpace.
  const std::size_t at = text.rfind(marker);
  if (at == std::string_view::npos) return kind(FaultTag::Other);
  std::string_view number = text.substr(at + marker.size());
  while (!number.empty() && number.back() == ')') number.remove_suffix(1);
  number = util::trim(number);
  // from_chars takes no '+'; a sign must be followed by a digit either way.
  if (number.size() > 1 && number.front() == '+' && number[1] != '-') number.remove_prefix(1);
  std::int32_t code = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), code);
  // The number must fill the whole remainder. "5 at start" stops at the blank, a value beyond 32
  // bits sets ec, and both give Other rather than a code read by half.
  if (ec != std::errc{} || end != number.data() + number.size() || number.empty()) {
    return kind(FaultTag::Other);
  }
  return kind_of_os_code(code);
}

DownloadFaultKind classify_network_text(std::string_view text, bool timed_out) {
  const std::string lower = util::unicode_lowercase(text);
  // The order of the three word lists is the priority: "TLS handshake timed out" is Tls although
  // it also names a time-out. Even a set timed_out flag does not override a Tls or Dns match.
  if (contains_any(lower, {"certificate", "handshake", "tls", "ssl", "unknownissuer",
                           "unknown issuer", "invalid peer", "received fatal alert"})) {
    return kind(FaultTag::Tls);
  }
  if (contains_any(lower, {"dns error", "failed to lookup", "name or service not known",
                           "no such host", "nodename nor servname", "name resolution",
                           "11001"})) {
    return kind(FaultTag::Dns);
  }
  if (timed_out || contains_any(lower, {"timed out", "timeout", "deadline", "10060"})) {
    return kind(FaultTag::Timeout);
  }
  // A text without any known word counts as a connection problem, so a caller never gets Other
  // from here.
  return kind(FaultTag::Connect);
}

}  // namespace ruvo::fault
