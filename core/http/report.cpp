/*
 * Sends launch reports, crash reports and log archives to the report service, and probes outside
 * URLs with HEAD. Each send reads the service's URLs again with report_urls, gets a client from
 * report_client and runs one exchange; a status outside 2xx becomes join_api_error inside the head
 * callback, and failure_error turns a failed exchange into one IoError. The probe instead returns
 * the status it got, or a short reason from connect_failure_text, which logs the full text. No
 * state is kept between calls.
 */
#include <fmt/format.h>
#include <toml++/toml.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

#include "fault/fault.h"
#include "http/http.h"
#include "http/transport.h"
#include "log/log.h"
#include "record/tree.h"
#include "util/util.h"

namespace ruvo::http {

namespace {

std::expected<std::string, std::string> url_entry(const toml::table& table, std::string_view key) {
  // get_as gives null both for a missing key and for a value of another type, so both get the same
  // message.
  const auto* value = table.get_as<std::string>(key);
  if (value == nullptr) {
    return std::unexpected(fmt::format("deploy/report_urls.toml: `{}` must be a text", key));
  }
  return value->get();
}

// "scheme://host[:port]" of a URL; empty when it has none.
[[maybe_unused]] std::string_view origin_of(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  return url.substr(0, url.find('/', scheme + 3));
}

#ifdef RUVO_TEST_HOOKS
// The test build's report sink on loopback; anything else is refused.
void apply_test_base(ReportUrls& urls) {
  auto base = util::env_var("RUVO_TEST_REPORT_BASE");
  if (!base || base->empty()) return;
  const std::string_view origin = origin_of(*base);
  const bool web = origin.starts_with("https://") || origin.starts_with("http://");
  if (!web || origin.size() != base->size() || !detail::is_loopback_url(*base)) {
    log::log(fmt::format("http: test hook refused a report base that is not loopback: {}", *base));
    return;
  }
  for (std::string* url : {&urls.launch, &urls.crash, &urls.logs}) {
    *url = std::string(origin) + url->substr(origin_of(*url).size());
  }
}
#endif

// Only the total time-out is set here; the proxy rule is the one every client gets from
// client_builder.
os::IoResult<Client> report_client(std::chrono::milliseconds timeout) {
  ClientConfig config = client_builder();
  config.total_timeout = timeout;
  auto client = build_client(std::move(config));
  if (!client) return std::unexpected(error_text(client.error()));
  return std::move(*client);
}

// Takes the failure by non-const reference because a Refused error is moved out of it; the caller
// should not read the failure again afterwards.
os::IoError failure_error(detail::Failure& failure) {
  if (auto* none = std::get_if<detail::NoAnswer>(&failure)) return error_text(none->error);
  if (auto* refused = std::get_if<detail::Refused>(&failure)) return std::move(refused->error);
  return error_text(std::get<detail::BodyBroken>(failure).error);
}

}  // namespace

std::expected<ReportUrls, std::string> report_urls() {
  ReportUrls urls;
  try {
    // toml::parse reports bad syntax by throwing, and the catch below turns that into the error
    // text callers expect.
    const toml::table table =
        toml::parse(builtin_report_urls_text(), std::string_view("deploy/report_urls.toml"));
    auto launch = url_entry(table, "launch");
    auto crash = url_entry(table, "crash");
    auto logs = url_entry(table, "logs");
    // With several bad entries the first in the order launch, crash, logs is the one reported.
    if (!launch) return std::unexpected(launch.error());
    if (!crash) return std::unexpected(crash.error());
    if (!logs) return std::unexpected(logs.error());
    urls = ReportUrls{std::move(*launch), std::move(*crash), std::move(*logs)};
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("deploy/report_urls.toml is invalid: {}", e.what()));
  }
#ifdef RUVO_TEST_HOOKS
  // Runs only after all three entries were read, since it rewrites the origin of each.
  apply_test_base(urls);
#endif
  return urls;
}

os::IoError join_api_error(std::uint16_t status) {
  // The bare text is what is_launcher_too_old looks for, so the two must change together.
  if (status == 426) return os::IoError::from_kind(os::ErrorKind::Other, "launcher_too_old");
  return os::IoError::from_net(
      fault::NetError{fmt::format("HTTP {} for join API", status), fault::http(status)});
}

std::string sanitize_header_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    // Without the cast a byte above 0x7F could be negative where char is signed, and would be
    // formatted with a minus sign instead of as two hex digits.
    const auto byte = static_cast<unsigned char>(c);
    // Space falls below 0x21 and is escaped too: "A b%" becomes "A%20b%25", and the three UTF-8
    // bytes of "가" become "%EA%B0%80".
    if (byte < 0x21 || byte > 0x7E || c == '%') {
      out += fmt::format("%{:02X}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// POST of a JSON report whose answer is not read.
os::IoResult<void> post_json_report(const std::string& url, std::string_view json,
                                    std::chrono::milliseconds timeout) {
  auto client = report_client(timeout);
  if (!client) return std::unexpected(std::move(client.error()));
  detail::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"X-RUVO-Launcher", "1"}, {"Content-Type", "application/json"}};
  const std::string body(json);
  request.body = body;
  const detail::HeadCheck on_head = [](const detail::Head& head) -> os::IoResult<detail::Next> {
    if (!detail::is_success(head.status)) return std::unexpected(join_api_error(head.status));
    return detail::Next::Stop;  // the answer's body is not read
  };
  // No body callback is needed, because on_head either refuses the answer or stops the exchange.
  auto done = detail::exchange(*client, request, on_head, nullptr);
  if (!done) return std::unexpected(failure_error(done.error()));
  return {};
}

std::chrono::milliseconds launch_report_timeout() {
#ifdef RUVO_TEST_HOOKS
  // What follows a time-out is tested without waiting out the whole one.
  if (auto hook = util::env_var("RUVO_TEST_LAUNCH_REPORT_TIMEOUT_MS")) {
    unsigned ms = 0;
    const char* end = hook->data() + hook->size();
    // The whole text must be a number above 0: "250" gives 250 ms, while "250ms", "0" and an empty
    // value keep the 5 s below.
    if (auto [at, ec] = std::from_chars(hook->data(), end, ms); ec == std::errc() && at == end && ms > 0)
      return std::chrono::milliseconds(ms);
  }
#endif
  return std::chrono::seconds(5);
}

}  // namespace

os::IoResult<void> post_launch_report(std::string_view json) {
  auto urls = report_urls();
  // report_urls fails with plain text, so it is wrapped as kind Other, without a NetError.
  if (!urls) return std::unexpected(os::IoError::from_kind(os::ErrorKind::Other, urls.error()));
  return post_json_report(urls->launch, json, launch_report_timeout());
}

os::IoResult<void> post_crash_report(std::string_view json) {
  auto urls = report_urls();
  if (!urls) return std::unexpected(os::IoError::from_kind(os::ErrorKind::Other, urls.error()));
  return post_json_report(urls->crash, json, std::chrono::seconds(15));
}

os::IoResult<std::string> upload_logs(std::string zip, std::string_view name,
                                      std::string_view launcher_version,
                                      std::string_view client_text) {
  auto urls = report_urls();
  if (!urls) return std::unexpected(os::IoError::from_kind(os::ErrorKind::Other, urls.error()));
  auto client = report_client(std::chrono::seconds(30));
  if (!client) return std::unexpected(std::move(client.error()));
  detail::Request request;
  request.method = "POST";
  request.url = urls->logs;
  request.headers = {{"X-RUVO-Launcher", "1"},
                     {"X-RUVO-Name", sanitize_header_value(name)},
                     {"X-RUVO-Launcher-Version", sanitize_header_value(launcher_version)},
                     {"X-RUVO-Client", sanitize_header_value(client_text)},
                     {"Content-Type", "application/zip"}};
  request.body = zip;
  std::string answer;
  const detail::HeadCheck on_head = [](const detail::Head& head) -> os::IoResult<detail::Next> {
    if (!detail::is_success(head.status)) return std::unexpected(join_api_error(head.status));
    // Unlike the JSON reports, this answer is read on, because the receipt is in its body.
    return detail::Next::Continue;
  };
  const detail::BodyChunk on_body = [&](std::string_view chunk) -> os::IoResult<detail::Next> {
    answer.append(chunk);
    return detail::Next::Continue;
  };
  auto done = detail::exchange(*client, request, on_head, on_body);
  if (!done) return std::unexpected(failure_error(done.error()));
  // Parsed only once the exchange has finished, since a chunk may end anywhere in the text.
  auto parsed = record::read_tree(answer);
  if (!parsed)
    return std::unexpected(os::IoError::from_kind(os::ErrorKind::Other, std::move(parsed.error())));
  if (parsed->is_object()) {
    const auto receipt = parsed->find("receipt");
    // A receipt that is a number or null is treated like a missing one.
    if (receipt != parsed->end() && receipt->is_string()) return receipt->get<std::string>();
  }
  // Reached after a 2xx status, so an upload the server accepted still counts as failed when its
  // answer holds no receipt text.
  return std::unexpected(
      os::IoError::from_kind(os::ErrorKind::Other, "응답에 접수 번호가 없습니다"));
}

std::variant<std::uint16_t, std::string> probe_get(std::string_view url) {
  ClientConfig config = client_builder();
  config.total_timeout = std::chrono::seconds(8);
  auto client = build_client(std::move(config));
  if (!client) return commands::connect_failure_text(url, client.error());
  detail::Request request;
  request.method = "HEAD";
  request.url = std::string(url);
  // The head callback stops on every status and judges none, so a 404 or 500 is returned as a
  // number and not as a failure.
  auto done = detail::exchange(
      *client, request,
      [](const detail::Head&) -> os::IoResult<detail::Next> { return detail::Next::Stop; },
      nullptr);
  if (done) return done->status;
  if (auto* none = std::get_if<detail::NoAnswer>(&done.error())) {
    return commands::connect_failure_text(url, none->error);
  }
  // A head always ends the exchange, so nothing else can come back; keep a reason anyway.
  return commands::connect_failure_text(url, TransportError{0, failure_error(done.error()).text()});
}

}  // namespace ruvo::http

namespace ruvo::commands {

// Takes the transport error rather than an IoError, so the logged text and the fault kind come
// from the same error_text result.
std::string connect_failure_text(std::string_view url, const http::TransportError& error) {
  const os::IoError io = http::error_text(error);
  const std::string text = io.text();
  log::log(fmt::format("head {}: {}", url, text));
  // The default also takes in kinds that have no wording of their own, so the caller always gets a
  // reason to show.
  switch (fault::kind_of_io_error(io).tag) {
    case fault::FaultTag::Timeout:
      return "시간 초과";
    case fault::FaultTag::Dns:
      return "주소 찾기 실패";
    case fault::FaultTag::Tls:
      return "보안 연결 실패";
    case fault::FaultTag::Http:
      return "서버 오류 응답";
    default:
      return "연결 실패";
  }
}

bool is_launcher_too_old(std::string_view text) {
  // Searches for the mark anywhere in the text, so it is still found when a caller has put words
  // around it.
  return text.find("launcher_too_old") != std::string_view::npos;
}

}  // namespace ruvo::commands
