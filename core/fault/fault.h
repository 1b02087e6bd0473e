// Fault kinds of failed downloads and file operations, their player texts, and the
// mapping from any raw error text of a command to the one sentence the player sees.
// Pure text processing: no I/O, no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/io_error.h"

namespace ruvo::fault {

inline constexpr DownloadFaultKind kind(FaultTag tag) { return DownloadFaultKind{tag, 0}; }
inline constexpr DownloadFaultKind http(std::uint16_t status) {
  return DownloadFaultKind{FaultTag::Http, status};
}

// The name used in log lines: the tag's name, "Http(503)" for Http.
std::string to_string(DownloadFaultKind kind);
// The machine code of the launch report: "dl_no_space", "dl_http_5xx"...
std::string_view machine_code(DownloadFaultKind kind);

DownloadFaultKind kind_of_io_error(const os::IoError& error);
// Classes the operating-system code after the last "os error " of an error text.
DownloadFaultKind kind_from_os_error_text(std::string_view text);
// Only ever Tls, Dns, Timeout or Connect.
DownloadFaultKind classify_network_text(std::string_view text, bool timed_out);

// The player text of a kind; only PathTooLong uses `detail` (the offending path).
std::string kind_message(DownloadFaultKind kind, std::string_view detail);
std::string no_space_text(std::uint64_t needed_mb, std::uint64_t free_mb);
std::string antivirus_removed_text(std::string_view file);
std::string install_failure_text(std::uint32_t failed, std::string_view first_file,
                                 DownloadFaultKind fault, bool clock_ahead);

// Whether an RFC 3339 time lies more than one day after `now` (Unix seconds);
// false for a text that is not RFC 3339.
bool is_ahead_of_clock(std::string_view time_text, std::uint64_t now);

// Whether a text may be shown to the player as it is: no URLs, paths, addresses,
// ports, host names or program identifiers.
bool is_user_facing(std::string_view text);
// The text the interface shows for a command's raw error text; "cancelled" stays.
std::string user_message(std::string_view raw);

// The names of the HTTP client library and its transport as they appear in its error texts.
inline constexpr std::string_view HTTP_CLIENT_NAMES[] = {"curl", "openssl"};

}  // namespace ruvo::fault
