/*
 * Carries one HTTP exchange over a fresh libcurl easy handle and turns its outcome into a head, a
 * callback's refusal or a transport error. exchange sets the options and blocks in
 * curl_easy_perform, during which libcurl calls on_header_line, on_body_bytes and on_progress; the
 * three share one Transfer on exchange's stack. The head is settled and shown to the caller's
 * check before body bytes are passed on. Once the transfer ends, the flags in Transfer decide what
 * libcurl's result code means. error_text words a TransportError for the fault classifier. With
 * RUVO_TEST_HOOKS, outside hosts are refused before libcurl looks them up.
 */
#include "http/transport.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fault/fault.h"
#include "os/net.h"
#include "util/util.h"

namespace ruvo::http {

namespace {

// The cause in the classifier's words; libcurl's own detail follows it.
std::string_view cause_of(CURLcode code) {
  // Codes without a case of their own end in the general sentence, so the result is never empty.
  // The views point at literals and stay valid after the call.
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "dns error: failed to lookup address information";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "dns error: failed to lookup proxy address";
    case CURLE_OPERATION_TIMEDOUT:
      return "operation timed out";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "tls handshake failed: invalid peer certificate";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return "tls handshake failed";
    case CURLE_COULDNT_CONNECT:
      return "error trying to connect";
    case CURLE_PROXY:
      return "proxy refused the tunnel";
    case CURLE_PARTIAL_FILE:
      return "connection closed before the body was complete";
    case CURLE_GOT_NOTHING:
      return "connection closed before an answer";
    case CURLE_RECV_ERROR:
      return "error reading from the connection";
    case CURLE_SEND_ERROR:
      return "error writing to the connection";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "builder error: invalid URL";
    case CURLE_FAILED_INIT:
      return "builder error: the HTTP client cannot be initialised";
    default:
      return "error sending request";
  }
}

// Runs curl_global_init once per process, even when several threads arrive together: call_once
// makes the others wait. The result is stored, so a failed start is reported again to later
// callers and not retried.
CURLcode global_init_result() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

}  // namespace

// Joins cause and detail into one text, for example "operation timed out: no data received for
// 30000 ms" for a stalled body. The classifier reads the whole of it, so the wording in cause_of
// has a say in the fault kind.
os::IoError error_text(const TransportError& error) {
  const auto code = static_cast<CURLcode>(error.code);
  std::string text(cause_of(code));
  // An error with no detail of its own takes libcurl's general sentence for the code.
  const std::string_view detail =
      error.detail.empty() ? std::string_view(curl_easy_strerror(code)) : error.detail;
  text += ": ";
  text += detail;
  // Worked out before the return, since text is moved away there.
  const fault::DownloadFaultKind kind =
      fault::classify_network_text(text, detail::is_timeout(error));
  return os::IoError::from_net(fault::NetError{std::move(text), kind});
}

// Fails only when libcurl's global start failed. The config is not examined here, so a bad proxy
// shows up later, in exchange.
std::expected<Client, TransportError> build_client(ClientConfig config) {
  if (const CURLcode init = global_init_result(); init != CURLE_OK) {
    return std::unexpected(TransportError{init, curl_easy_strerror(init)});
  }
  return Client{std::move(config)};
}

namespace detail {

// Both names are lowered for the comparison and the stored ones stay as sent. The view points into
// headers, so it must not be used after that list changes or the Head is gone.
std::optional<std::string_view> Head::header(std::string_view name) const {
  const std::string wanted = util::ascii_lowercase(name);
  for (const auto& [key, value] : headers) {
    if (util::ascii_lowercase(key) == wanted) return std::string_view(value);
  }
  return std::nullopt;
}

bool is_timeout(const TransportError& error) { return error.code == CURLE_OPERATION_TIMEDOUT; }

std::string wire_url(std::string_view url) {
  std::size_t start = 0;
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    start = url.find('/', scheme + 3);
    if (start == std::string_view::npos) return std::string(url);
  }
  std::string out(url.substr(0, start));
  for (const char c : url.substr(start)) {
    // char may be signed, and a byte such as 0xC3 would then be negative and not format as two
    // hexadecimal digits. With the cast, the UTF-8 bytes C3 A9 become "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) {
      out += fmt::format("%{:02X}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // an IPv6 address without its brackets
};

// The scheme and host of a URL as libcurl reads them; `guess_scheme` for a proxy, which
// may be written without one.
std::optional<UrlParts> url_parts(std::string_view url, bool guess_scheme = false) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return std::nullopt;
  // For a request's URL this is the same text that exchange hands to libcurl, so both read the
  // same host from it.
  const std::string wire = wire_url(url);
  // With the flag, "proxy.local:8080" is read as scheme http and host proxy.local; without it
  // libcurl refuses a URL that has no scheme.
  const unsigned int flags = guess_scheme ? CURLU_GUESS_SCHEME : 0;
  if (curl_url_set(parsed.get(), CURLUPART_URL, wire.c_str(), flags) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts out;
  for (auto [part, text] : {std::pair{CURLUPART_SCHEME, &out.scheme}, std::pair{CURLUPART_HOST, &out.host}}) {
    // libcurl allocates the string, which has to go back through curl_free once copied. If either
    // part is missing, the whole result is empty.
    char* value = nullptr;
    if (curl_url_get(parsed.get(), part, &value, 0) != CURLUE_OK) return std::nullopt;
    *text = value;
    curl_free(value);
  }
  out.scheme = util::ascii_lowercase(out.scheme);
  // libcurl keeps the brackets of an IPv6 host, so "[::1]" is cut to "::1" here, the form then
  // given to parse_ipv6.
  if (out.host.size() > 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
  }
  return out;
}

}  // namespace

// Goes by the host's text read as an address; a URL that cannot be parsed counts as not loopback.
bool is_loopback_url(std::string_view url) {
  const auto parts = url_parts(url);
  if (!parts) return false;
  constexpr std::array<std::uint8_t, 16> loopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 1};
  if (const auto v6 = os::net::parse_ipv6(parts->host)) return *v6 == loopback;
  // Only the dotted form: "127.1" and the like are not what a test build writes.
  const auto v4 = os::net::parse_ipv4(parts->host);
  return v4 && (*v4)[0] == 127;
}

namespace {

// State of one exchange, given to libcurl's callbacks as their user pointer. It borrows the
// caller's callbacks and the easy handle through raw pointers, so it must not outlive the exchange
// call that fills it. The callbacks can tell libcurl no more than to go on or break off; stopped,
// refusal and stalled keep the reason for exchange.
struct Transfer {
  const HeadCheck* on_head = nullptr;
  const BodyChunk* on_body = nullptr;
  Head head;
  bool head_done = false;
  bool stopped = false;                // a callback ended the exchange as a success
  std::optional<os::IoError> refusal;  // a callback's error
  CURL* easy = nullptr;
  // Stays zero when no stall limit is configured; on_progress is not installed then.
  std::chrono::milliseconds stall_timeout{0};
  std::chrono::steady_clock::time_point last_byte;  // of the body, or the end of the head
  // Set just before on_progress aborts, so that exchange can report a time-out in place of
  // libcurl's abort code.
  bool stalled = false;
};

// Takes off the whole run of line breaks at the end, so a lone LF ends a header line as well as
// CRLF does. exchange uses it on libcurl's error text too.
std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// Spaces and tabs are the optional blanks HTTP allows around a header's value.
std::string_view trim_blank(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// No exception may unwind through libcurl.
template <class F>
os::IoResult<Next> guarded(F&& call) noexcept {
  // An exception becomes an ordinary error of kind Other, which carry_on keeps as a refusal and
  // exchange returns as Refused.
  try {
    return call();
  } catch (const std::exception& e) {
    return std::unexpected(os::IoError::from_kind(os::ErrorKind::Other, e.what()));
  } catch (...) {
    return std::unexpected(os::IoError::from_kind(os::ErrorKind::Other, "unknown failure"));
  }
}

// Runs a caller's callback; false when it refused (its error kept) or asked to stop, either
// of which ends the transfer.
template <class F>
bool carry_on(Transfer& transfer, F&& call) {
  auto next = guarded(std::forward<F>(call));
  if (!next) {
    // libcurl learns only that the transfer was cut off, so the error itself waits here for
    // exchange.
    transfer.refusal = std::move(next.error());
    return false;
  }
  if (*next == Next::Stop) {
    transfer.stopped = true;
    return false;
  }
  return true;
}

// libcurl calls this once per header line, with status lines and the blank line after each head
// included. Headers gather until that blank line; then the status is read and the caller's check
// is asked, ahead of the first body byte. Returning anything but length makes libcurl abort with a
// write error.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (transfer.head_done) return length;  // trailers
  const std::string_view line = trim_line(std::string_view(data, length));
  // A status line begins a new head, so headers from an interim answer, such as a 103 before the
  // real 200, are dropped.
  if (line.starts_with("HTTP/")) {
    transfer.head.headers.clear();
    return length;
  }
  if (!line.empty()) {
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      transfer.head.headers.emplace_back(std::string(line.substr(0, colon)),
                                         std::string(trim_blank(line.substr(colon + 1))));
    }
    return length;
  }
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return length;  // an interim answer; the real one follows
  // The clamp keeps an odd status from wrapping round when it is narrowed to 16 bits.
  transfer.head.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));
  transfer.head_done = true;
  // The stall clock starts here. The wait for the head is left to the connect and total time-outs,
  // and on_progress ignores it.
  transfer.last_byte = std::chrono::steady_clock::now();
  // An empty HeadCheck lets the answer through, since calling an empty std::function would throw.
  // The 0 returned otherwise differs from length, as even a blank line has its line break, and so
  // ends the transfer.
  if (*transfer.on_head && !carry_on(transfer, [&] { return (*transfer.on_head)(transfer.head); }))
    return 0;
  return length;
}

// Passes each delivery on in pieces of at most BODY_CHUNK: 150000 bytes would go out as 65536,
// 65536 and 18928. The pieces are views into libcurl's buffer and hold only during the callback,
// which must copy what it wants to keep.
size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  // An empty delivery does not restart the stall clock.
  if (length > 0) transfer.last_byte = std::chrono::steady_clock::now();
  // Without an on_body the bytes count as taken and are dropped.
  if (!*transfer.on_body) return length;
  std::string_view rest(data, length);
  while (!rest.empty()) {
    const std::string_view chunk = rest.substr(0, BODY_CHUNK);
    rest.remove_prefix(chunk.size());
    // Ends the transfer at once, and what is left of this delivery is not passed on.
    if (!carry_on(transfer, [&] { return (*transfer.on_body)(chunk); })) return 0;
  }
  return length;
}

// Called by libcurl often while bytes flow and about once a second while none do.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return makes libcurl abort. With a limit of 30000 ms and the last byte at second 10,
  // a call at second 39 lets the transfer go on and one at second 40 ends it.
  auto& transfer = *static_cast<Transfer*>(user);
  if (!transfer.head_done) return 0;
  if (std::chrono::steady_clock::now() - transfer.last_byte < transfer.stall_timeout) return 0;
  transfer.stalled = true;
  return 1;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The test build's own CA, for loopback servers only; verification stays on.
std::optional<std::string> test_ca_for(std::string_view url) {
#ifdef RUVO_TEST_HOOKS
  // Gives no file when the variable is unset or empty or the server is not loopback, and exchange
  // then leaves libcurl's CA settings alone.
  auto file = util::env_var("RUVO_TEST_CA_FILE");
  if (file && !file->empty() && is_loopback_url(url)) return file;
#else
  (void)url;
#endif
  return std::nullopt;
}

#ifdef RUVO_TEST_HOOKS
// An address with an optional prefix length ("127.0.0.0/8") covering `host`'s address; none
// or 0 bits compares the whole address, as libcurl does.
template <std::size_t N>
bool prefix_covers(const std::array<std::uint8_t, N>& host, const std::array<std::uint8_t, N>& net,
                   unsigned bits) {
  // bits counts down as the bytes are compared: for /12 the first byte is compared under mask FF,
  // the second under F0 with 4 bits left, and the loop ends there.
  if (bits == 0 || bits > N * 8) bits = N * 8;
  for (std::size_t i = 0; i < N && bits > 0; ++i, bits = bits >= 8 ? bits - 8 : 0) {
    const auto mask = static_cast<std::uint8_t>(bits >= 8 ? 0xFF : 0xFF << (8 - bits));
    if ((host[i] & mask) != (net[i] & mask)) return false;
  }
  return true;
}

// Whether libcurl's reading of no_proxy sends `host` direct: "*" alone, a name matched whole
// (a leading '.' dropped), or an address with an optional prefix length; items separated by
// commas and blanks. Only loopback hosts get here.
bool bypasses_proxy(std::string_view host, std::string_view no_proxy) {
  if (no_proxy == "*") return true;
  const auto v4 = os::net::parse_ipv4(host);
  const auto v6 = os::net::parse_ipv6(host);
  std::size_t start = 0;
  while (start < no_proxy.size()) {
    // Jumps over a whole run of separators, so ", ," yields no empty items. Separators at the end
    // of the list lead to the break.
    start = no_proxy.find_first_not_of(", ", start);
    if (start == std::string_view::npos) break;
    // The last item has no separator after it; min turns the npos into the end of the string.
    const std::size_t end = std::min(no_proxy.find_first_of(", ", start), no_proxy.size());
    std::string_view item = no_proxy.substr(start, end - start);
    start = end;
    // A host name is compared with items as names, an address host with items as addresses; the
    // two are not mixed.
    if (!v4 && !v6) {
      if (item.starts_with('.')) item.remove_prefix(1);
      if (util::ascii_lowercase(item) == util::ascii_lowercase(host)) return true;
      continue;
    }
    unsigned bits = 0;
    if (const auto slash = item.find('/'); slash != std::string_view::npos) {
      const std::string_view digits = item.substr(slash + 1);
      std::from_chars(digits.data(), digits.data() + digits.size(), bits);
      item = item.substr(0, slash);
    }
    if (v4) {
      if (const auto net = os::net::parse_ipv4(item); net && prefix_covers(*v4, *net, bits)) return true;
    } else if (const auto net = os::net::parse_ipv6(item); net && prefix_covers(*v6, *net, bits)) {
      return true;
    }
  }
  return false;
}

// A variable as libcurl reads it: an empty one counts as unset.
std::optional<std::string> curl_env(const std::string& name) {
  auto value = util::env_var(name.c_str());
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The proxy libcurl takes from the environment for a scheme: <scheme>_proxy (its upper-case
// form too but for http), else all_proxy or ALL_PROXY; the first one set wins.
std::optional<std::string> environment_proxy(const std::string& scheme) {
  // For "https" the order is https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY. HTTP_PROXY is left
  // out because libcurl ignores it: a CGI server fills that name from a request's Proxy header.
  // The scheme must be in lower case, as url_parts returns it.
  std::vector<std::string> names{scheme + "_proxy"};
  if (scheme != "http") names.push_back(util::ascii_uppercase(scheme) + "_PROXY");
  names.insert(names.end(), {"all_proxy", "ALL_PROXY"});
  for (const std::string& name : names) {
    if (auto value = curl_env(name)) return value;
  }
  return std::nullopt;
}

// The look-up libcurl would make of a host that is not loopback (the URL's, or the proxy's
// from the client or the environment), refused before it is made with the error a failed
// look-up gives.
std::optional<TransportError> outside_lookup(const ClientConfig& config, std::string_view url) {
  const auto target = url_parts(url);
  if (!target) return std::nullopt;  // libcurl refuses the URL itself
  // The target is judged before the proxy, so an outside target is refused even if a proxy would
  // have looked it up.
  if (auto refusal = os::net::outside_host_refusal(target->host)) {
    return TransportError{CURLE_COULDNT_RESOLVE_HOST, std::move(*refusal)};
  }
  auto no_proxy = curl_env("no_proxy");
  // The upper-case name is read only when the lower-case one is unset or empty.
  if (!no_proxy) no_proxy = curl_env("NO_PROXY");
  if (no_proxy && bypasses_proxy(target->host, *no_proxy)) return std::nullopt;
  // A proxy in the config, even an empty one, replaces the environment's. To libcurl an empty one
  // means no proxy, so there is nothing more to look up.
  const auto proxy = config.proxy ? config.proxy : environment_proxy(target->scheme);
  if (!proxy || proxy->empty()) return std::nullopt;
  const auto through = url_parts(*proxy, true);
  if (!through) return std::nullopt;
  if (auto refusal = os::net::outside_host_refusal(through->host)) {
    return TransportError{CURLE_COULDNT_RESOLVE_PROXY, std::move(*refusal)};
  }
  return std::nullopt;
}
#endif

}  // namespace

// Blocks until the transfer ends. NoAnswer means that no final head came, BodyBroken that it came
// and the transfer failed afterwards, Refused that a callback gave an error. A 404 or a redirect
// is returned like any other answer unless on_head refuses it, as libcurl is not told to follow
// redirects or to fail on a status.
std::expected<Head, Failure> exchange(const Client& client, const Request& request,
                                      const HeadCheck& on_head, const BodyChunk& on_body) {
  if (const CURLcode init = global_init_result(); init != CURLE_OK) {
    return std::unexpected(NoAnswer{TransportError{init, curl_easy_strerror(init)}});
  }
  Easy easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) {
    return std::unexpected(
        NoAnswer{TransportError{CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT)}});
  }
#ifdef RUVO_TEST_HOOKS
  if (auto refused = outside_lookup(client.config, request.url)) {
    return std::unexpected(NoAnswer{std::move(*refused)});
  }
#endif
  CURL* handle = easy.get();
  Transfer transfer;
  transfer.on_head = &on_head;
  transfer.on_body = &on_body;
  transfer.easy = handle;
  // Zeroed, so an error for which libcurl writes no text leaves an empty detail and error_text
  // falls back to the general sentence.
  char error_buffer[CURL_ERROR_SIZE] = {};

  const std::string url = wire_url(request.url);
  HeaderList headers(nullptr, &curl_slist_free_all);
  for (const auto& [name, value] : request.headers) {
    curl_slist* grown =
        curl_slist_append(headers.get(),
                          // "Name:" would make libcurl drop the header; "Name;" sends it empty.
                          (value.empty() ? fmt::format("{};", name) : fmt::format("{}: {}", name, value)).c_str());
    if (grown == nullptr) {
      return std::unexpected(NoAnswer{TransportError{CURLE_OUT_OF_MEMORY, "out of memory"}});
    }
    // From the second header on, grown is the same pointer the holder already has, and reset alone
    // would free the list it is about to keep. On failure the old list is untouched and still
    // owned, which is why nothing is released before the null check.
    headers.release();
    headers.reset(grown);
  }
  if (request.method == "POST") {
    // No "Expect: 100-continue" round trip.
    curl_slist* grown = curl_slist_append(headers.get(), "Expect:");
    // A failure is let pass here: the list stays as it was, and the worst outcome is the extra
    // round trip.
    if (grown != nullptr) {
      headers.release();
      headers.reset(grown);
    }
  }

  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // Another scheme, such as file, ends with CURLE_UNSUPPORTED_PROTOCOL, which cause_of words as an
  // invalid URL.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for time-outs, which act on the whole process and do not mix
  // with threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  // This has the certificate chain checked, and the next option has the certificate's name matched
  // with the host; neither covers the other.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl takes the size as a wish, so on_body_bytes still cuts its input.
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(BODY_CHUNK));
  // Hides a proxy's reply to CONNECT from on_header_line, which would take its blank line for the
  // end of the answer's head.
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body_bytes);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  // libcurl does not copy the list, so headers has to live until the transfer is over.
  if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  // Without NOBODY libcurl would wait for a body that a HEAD answer does not have. A method other
  // than HEAD and POST goes out as GET.
  if (request.method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // libcurl keeps only this pointer, so the caller's body must stay in place during the call.
    // The size given next lets the body contain zero bytes and do without a terminator.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }
  const ClientConfig& config = client.config;
  // Zero leaves libcurl's own connect limit in force; it does not remove the limit.
  if (config.connect_timeout.count() > 0) {
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(config.connect_timeout.count()));
  }
  // The request's value wins even when it is zero, which turns the total limit off for that
  // request.
  const auto total = request.total_timeout.value_or(config.total_timeout);
  if (total.count() > 0) {
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  }
  if (config.stall_timeout.count() > 0) {
    transfer.stall_timeout = config.stall_timeout;
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    // libcurl calls the progress function only once this is cleared.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }
  // When this is not set, libcurl looks for a proxy in the environment by itself.
  if (config.proxy) curl_easy_setopt(handle, CURLOPT_PROXY, config.proxy->c_str());
  const auto test_ca = test_ca_for(request.url);
  if (test_ca) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, test_ca->c_str());
    // The test CA publishes no revocation list: Schannel on Windows would refuse its servers
    // for an unknown revocation status (CRYPT_E_NO_REVOCATION_CHECK). Other back ends ignore it.
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  }

  const CURLcode result = curl_easy_perform(handle);
  // The flags are read before result, because a callback that refuses or stops makes libcurl
  // report a write error in both cases.
  if (transfer.refusal) return std::unexpected(Refused{std::move(*transfer.refusal)});
  if (result == CURLE_OK || transfer.stopped) return std::move(transfer.head);
  TransportError error{result, std::string(trim_line(error_buffer))};
  // libcurl reports a stall as an abort by callback. It is recast as a time-out so that is_timeout
  // and the classifier treat it as one.
  if (transfer.stalled) {
    error = TransportError{CURLE_OPERATION_TIMEDOUT, fmt::format("no data received for {} ms",
                                                                 transfer.stall_timeout.count())};
  }
  // After the head, part of the body may already have gone to on_body, so the caller is told the
  // two cases apart.
  if (!transfer.head_done) return std::unexpected(NoAnswer{std::move(error)});
  return std::unexpected(BodyBroken{std::move(error)});
}

}  // namespace detail

}  // namespace ruvo::http
