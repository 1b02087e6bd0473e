// Every HTTP request of the back end: the file server's client (documents and resumable
// client-file downloads), whole outside URLs, and the report service. libcurl underneath,
// one easy handle per request; certificates are always verified. A failure is an IoError
// whose NetError payload carries the fault kind, except where noted.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "http/sink.h"
#include "os/io_error.h"

namespace ruvo::http {

// A failed exchange as libcurl reported it: its result code and its own message.
struct TransportError {
  int code = 0;        // CURLcode
  std::string detail;  // libcurl's error buffer, or its text for the code
};

// The IoError of a transport failure: the cause in the words the fault classifier knows
// ("dns error: ...", "operation timed out: ...", "tls handshake failed: ..."), then
// libcurl's own detail; the fault is fault::classify_network_text of that text.
os::IoError error_text(const TransportError& error);

// What a request is sent with; nothing connects until a request is sent.
struct ClientConfig {
  // Serves every scheme. None: libcurl's own reading of the proxy environment variables.
  std::optional<std::string> proxy;
  std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's default
  std::chrono::milliseconds total_timeout{0};    // 0: none; a request may set its own
  // An answer whose body then brings no byte for this long is timed out (0: never).
  std::chrono::milliseconds stall_timeout{0};
};

// The proxy rule: when none of HTTPS_PROXY, https_proxy, ALL_PROXY, all_proxy, HTTP_PROXY,
// http_proxy is present (an empty value counts as present), the current user's Windows
// proxy (env::system_proxy), logged once per process. Never fails.
ClientConfig client_builder();
#ifdef RUVO_TEST_HOOKS
// Test builds: the next use of the Windows proxy is logged again, as the first of a process.
void forget_system_proxy_logged();
#endif

// A built client: configuration only, shared freely between threads.
struct Client {
  ClientConfig config;
};
// Fails only when libcurl cannot be initialised.
std::expected<Client, TransportError> build_client(ClientConfig config);

// The file server's client.
struct FilesClient final : FileFetcher {
  Client client;     // connect time-out 15 s, total 1,800 s, stall 60 s
  std::string base;  // no trailing '/'

  // download_into at offset 0.
  os::IoResult<void> fetch(std::string_view path, Writer& out,
                           const ByteProgress& progress) const override;
  // fetch_for_install.
  os::IoResult<void> fetch_from(std::string_view path, std::uint64_t offset,
                                DownloadSink& sink,
                                const ByteProgress& progress) const override;
};

os::IoResult<FilesClient> files_client(std::string_view base);

// '%' -> "%25", then '#' -> "%23", then '?' -> "%3F"; nothing else changes.
std::string encode_path(std::string_view path);
// "{base}/client/{escaped path}", with "?v=<1-64 hex>" or "?t=<1-64 digits>" kept as a query;
// any other '?' is part of the path. Leading '/' of the path are dropped.
std::string client_url(const FilesClient& client, std::string_view path_and_query);
// "{url}?t={Unix seconds}" (0 for a clock before 1970).
std::string add_cache_buster(std::string_view url);

// A document below "/client/" ("manifest.json"), at most 8 MiB, 30 s. A status outside
// 2xx: Http, "HTTP {status} for {path}". A failure while reading the body comes back as
// the reading produced it: no NetError, classified by its kind.
os::IoResult<std::string> get_client_file(const FilesClient& client, std::string_view path);
// A document below "/launcher/", at most `limit` bytes, 10 s.
os::IoResult<std::string> get_launcher_file(const FilesClient& client, std::string_view name,
                                            std::uint64_t limit);
inline constexpr std::uint64_t CLIENT_FILE_LIMIT = 8'388'608;
// A whole outside URL as given; status failures read "HTTP {status} for download".
os::IoResult<std::string> download_url(std::string_view url, std::uint64_t timeout_seconds);

// The answer to a ranged request, judged from its status and Content-Range before its body
// is read: true when the body starts at `offset`, false when it is the whole file. 416:
// Hash "HTTP 416 for {path}"; a 206 at an offset whose Content-Range does not start there:
// Hash "Content-Range does not start at {offset} for {path}"; other non-2xx: Http.
os::IoResult<bool> open_ranged(std::uint16_t status, std::optional<std::string_view> content_range,
                               std::uint64_t offset, std::string_view path);
// Whether a Content-Range value starts at `offset` ("bytes 1000-1999/2000" at 1000).
bool content_range_starts_at(std::string_view value, std::uint64_t offset);

// Streams a client file (the path may carry "?v=...") into `out` from byte 0; progress gets
// the bytes written so far after every chunk. A body that breaks off: Timeout for a
// time-out, else Truncated. A sink error comes back unchanged.
os::IoResult<void> download_into(const FilesClient& client, std::string_view path,
                                 Writer& out, const ByteProgress& progress);
// From `offset` on (a Range request); restarts the sink when the server sends the whole file.
os::IoResult<void> download_into(const FilesClient& client, std::string_view path,
                                 std::uint64_t offset, DownloadSink& sink,
                                 const ByteProgress& progress);
os::IoResult<void> fetch_for_install(const FilesClient& client, std::string_view path,
                                     std::uint64_t offset, DownloadSink& sink,
                                     const ByteProgress& progress);

// The report service's URLs (deploy/report_urls.toml). In a test build the environment
// variable RUVO_TEST_REPORT_BASE ("https://127.0.0.1:PORT") replaces their scheme, host and
// port; a host that is not a loopback address is refused and the built-in URLs stay.
struct ReportUrls {
  std::string launch;  // path /api/launch
  std::string crash;   // path /api/crash
  std::string logs;    // path /v1/logs
};
std::string_view builtin_report_urls_text();
std::expected<ReportUrls, std::string> report_urls();

// Launch report: POST of the JSON bytes, 5 s. 2xx: success, the answer is not read.
os::IoResult<void> post_launch_report(std::string_view json);
// Crash report: POST of the JSON bytes to the crash URL, 15 s. 2xx: success, the answer is
// not read; other statuses fail with join_api_error.
os::IoResult<void> post_crash_report(std::string_view json);
// 426: "launcher_too_old" without a NetError; any other: Http, "HTTP {status} for join API".
os::IoError join_api_error(std::uint16_t status);
// Log upload: POST of the ZIP, 30 s; returns the answer's "receipt" text. The player's name
// goes out as sanitize_header_value of it.
os::IoResult<std::string> upload_logs(std::string zip, std::string_view name,
                                      std::string_view launcher_version, std::string_view client);
// Every byte outside visible ASCII ('!'..'~'), and '%' itself, as "%XX" (upper-case hex),
// so no CR, LF or NUL reaches a header and the value decodes back unambiguously.
std::string sanitize_header_value(std::string_view value);
// HEAD of the URL as given, 8 s: the status of any answer, or the short Korean reason of
// commands::connect_failure_text.
std::variant<std::uint16_t, std::string> probe_get(std::string_view url);

}  // namespace ruvo::http

namespace ruvo::commands {

// Logs "head {url}: {error text}" and returns the short reason by fault kind.
std::string connect_failure_text(std::string_view url, const http::TransportError& error);
// Whether an error text is the report service's "launcher_too_old".
bool is_launcher_too_old(std::string_view text);

}  // namespace ruvo::commands
