/*
 * Carries out one launcher update, from asking the file server to handing the package to the
 * installer. update_launcher fetches a small JSON description, stops unless its version is later
 * than the running one, then downloads the package into memory, verifies it and only then writes
 * it to disk. Its errors carry a flag that separates signature trouble from everything else.
 * startup_task turns the result into log lines and page events, and check_text turns the same
 * result into an answer for the player. The options are passed in, so the steps themselves do not
 * depend on the built-in key or installer.
 */
#include "updater/updater.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "config/config.h"
#include "http/transport.h"
#include "log/log.h"
#include "manifest/manifest.h"
#include "os/fs.h"
#include "os/installer.h"
#include "os/process.h"
#include "record/tree.h"
#include "util/util.h"

namespace ruvo::updater {

namespace {

// Both limits bound what fetch gathers in memory, since each answer is held whole: 64 KiB for the
// description and 512 MiB for the package.
constexpr std::uint64_t DESCRIPTION_LIMIT = 65'536;
constexpr std::uint64_t PACKAGE_LIMIT = 512ull * 1024 * 1024;

// This text and RESTART_TEXT serve both the start-up events and the player's check; the other two
// are used by check_text alone.
constexpr std::string_view DAMAGED_TEXT = "업데이트 파일이 손상되었습니다";
constexpr std::string_view CURRENT_TEXT = "이미 최신 접속기입니다.";
constexpr std::string_view OFFLINE_TEXT =
    "새 버전을 확인하지 못했습니다. 인터넷 연결을 확인하세요.";
// Where the shell has no installer that ends the launcher, the new program takes effect
// at the next start.
constexpr std::string_view RESTART_TEXT = "새 접속기를 설치했습니다. 접속기를 다시 시작해 주세요.";

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
    if (c != scheme[i]) return false;
  }
  // In range because a URL no longer than the scheme was refused above.
  const char first = url[scheme.size()];
  return first != '/' && first != '?' && first != '#';
}

std::optional<std::array<std::uint64_t, 3>> version_numbers(std::string_view text) {
  std::array<std::uint64_t, 3> out{};
  for (std::size_t part = 0; part < 3; ++part) {
    std::size_t digits = 0;
    std::uint64_t value = 0;
    while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
      // Nine digits at most keep each part to 999999999, so the multiplication below cannot
      // overflow.
      if (++digits > 9) return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(text.front() - '0');
      text.remove_prefix(1);
    }
    if (digits == 0) return std::nullopt;
    out[part] = value;
    if (part < 2) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) return std::nullopt;
  return out;
}

// One whole answer of at most `limit` bytes.
os::IoResult<std::string> fetch(std::string_view url, std::uint64_t limit,
                                std::chrono::seconds timeout) {
  http::ClientConfig config = http::client_builder();
  config.connect_timeout = std::chrono::seconds(15);
  config.total_timeout = timeout;
  config.stall_timeout = std::chrono::seconds(60);
  auto client = http::build_client(std::move(config));
  if (!client) return std::unexpected(http::error_text(client.error()));
  http::detail::Request request;
  request.url = std::string(url);
  std::string body;
  const http::detail::HeadCheck on_head =
      [&](const http::detail::Head& head) -> os::IoResult<http::detail::Next> {
    // Judged at the head, so the text of an error page is never taken for a description or a
    // package.
    if (head.status < 200 || head.status > 299) {
      return std::unexpected(os::IoError::from_kind(
          os::ErrorKind::Other, fmt::format("HTTP {} for {}", head.status, url)));
    }
    return http::detail::Next::Continue;
  };
  const http::detail::BodyChunk on_body =
      [&](std::string_view chunk) -> os::IoResult<http::detail::Next> {
    // Tested before the append, so `body` never grows past the limit; an answer of exactly `limit`
    // bytes is accepted.
    if (body.size() + chunk.size() > limit) {
      return std::unexpected(os::IoError::from_kind(os::ErrorKind::InvalidData,
                                                    fmt::format("answer too large for {}", url)));
    }
    body.append(chunk);
    return http::detail::Next::Continue;
  };
  auto done = http::detail::exchange(*client, request, on_head, on_body);
  if (!done) {
    // Refused already holds an error that can be passed on as it is; the other two hold a
    // transport error that error_text has to convert. The last std::get throws if the variant
    // holds anything else.
    if (auto* refused = std::get_if<http::detail::Refused>(&done.error()))
      return std::unexpected(refused->error);
    if (auto* none = std::get_if<http::detail::NoAnswer>(&done.error()))
      return std::unexpected(http::error_text(none->error));
    return std::unexpected(
        http::error_text(std::get<http::detail::BodyBroken>(done.error()).error));
  }
  return body;
}

// Every UpdateError here is built by this function or bad_signature, and the choice decides what
// the player is told: startup_task sends an event only for the latter.
UpdateError other(std::string text) {
  return UpdateError{.signature = false, .text = std::move(text)};
}
UpdateError bad_signature(std::string text) {
  return UpdateError{.signature = true, .text = std::move(text)};
}

}  // namespace

std::expected<Description, std::string> parse_description(std::string_view json) {
  const auto parsed = record::read_tree(json);
  // Nesting that is too deep keeps its own error text; other parse failures, and JSON that is no
  // object, share one.
  if (!parsed && parsed.error() == record::too_deep_text()) return std::unexpected(parsed.error());
  if (!parsed || !parsed->is_object()) return std::unexpected(std::string("not a JSON object"));
  const nlohmann::json& doc = *parsed;
  Description out;
  // Pairs each key with the member of `out` it fills. The first key that is missing or not a
  // string ends the parse.
  const std::array<std::pair<const char*, std::string*>, 3> fields{
      {{"version", &out.version}, {"url", &out.url}, {"signature", &out.signature}}};
  for (const auto& [key, field] : fields) {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_string())
      return std::unexpected(fmt::format("no text `{}`", key));
    *field = it->get<std::string>();
  }
  if (!version_numbers(out.version))
    return std::unexpected("bad version " + util::debug_quoted(out.version));
  if (!is_https(out.url))
    return std::unexpected("not an https URL: " + util::debug_quoted(out.url));
  return out;
}

// std::array compares part by part from the left as numbers, so 0.1.10 is later than 0.1.9, which
// a comparison of the texts would get wrong. Equal versions are not newer.
std::optional<bool> is_newer(std::string_view candidate, std::string_view current) {
  const auto a = version_numbers(candidate);
  const auto b = version_numbers(current);
  if (!a || !b) return std::nullopt;
  return *a > *b;
}

std::optional<std::string> description_url(std::string_view files_base) {
  while (!files_base.empty() && files_base.back() == '/') files_base.remove_suffix(1);
  std::string url = std::string(files_base) + "/launcher/latest.json";
  if (!is_https(url) || files_base.size() <= std::string_view("https://").size())
    return std::nullopt;
  return url;
}

std::string builtin_key() {
#ifdef RUVO_TEST_HOOKS
  // A variable that is set but empty falls back to the stored key.
  if (auto value = util::env_var("RUVO_TEST_UPDATER_KEY"); value && !value->empty()) return *value;
#endif
  return std::string(util::trim(builtin_key_text()));
}

std::expected<Options, std::string> default_options() {
  auto endpoints = config::endpoints();
  if (!endpoints) return std::unexpected(endpoints.error());
  auto program = os::process::own_executable();
  if (!program) return std::unexpected(program.error().text());
  Options options;
  options.files_base = endpoints->files_base;
  options.public_key = builtin_key();
  options.current_version = RUVO_VERSION;
  options.program = *program;
  // The lambda holds its own copy of the path, because it outlives the local `program`.
  options.install = [program =
                         *program](const std::string& file) -> std::expected<void, std::string> {
    auto installed = os::installer::install_launcher(file, program);
    if (!installed) return std::unexpected(installed.error().text());
    return {};
  };
  return options;
}

std::expected<Outcome, UpdateError> update_launcher(const Options& options) {
  const auto url = description_url(options.files_base);
  if (!url)
    return std::unexpected(
        other("invalid update URL for " + util::debug_quoted(options.files_base)));
  const auto text = fetch(*url, DESCRIPTION_LIMIT, std::chrono::seconds(30));
  if (!text) return std::unexpected(other(text.error().text()));
  auto description = parse_description(*text);
  if (!description) return std::unexpected(other("bad update description: " + description.error()));
  // None can only mean the running version here: parse_description has already refused a
  // description with a bad one.
  const auto newer = is_newer(description->version, options.current_version);
  if (!newer)
    return std::unexpected(
        other("bad running version " + util::debug_quoted(options.current_version)));
  // An equal or older version ends the run before the key is looked at, so a broken key shows up
  // only when there is something to install.
  if (!*newer) return NothingNewer{};

  log::log("updater: installing " + description->version);
  // Key and signature are decoded before the download, which may take up to 1800 seconds, so a
  // broken one fails early.
  const auto key = decode_public_key(options.public_key);
  if (!key) return std::unexpected(bad_signature("the update key cannot be decoded"));
  // This removes only the outer Base64 around the whole signature file; verify decodes the Base64
  // lines inside it.
  const auto signature = manifest::decode_base64(util::trim(description->signature));
  if (!signature) return std::unexpected(bad_signature("the package signature is not Base64"));
  const std::string signature_file(signature->begin(), signature->end());

  const auto package = fetch(description->url, PACKAGE_LIMIT, std::chrono::seconds(1800));
  if (!package) return std::unexpected(other(package.error().text()));
  // The check runs on the bytes in memory, and the same buffer is written below.
  if (auto verified = verify(*package, signature_file, *key); !verified) {
    return std::unexpected(bad_signature(std::string(fault_text(verified.error()))));
  }

  // Beside the program, so the installer's rename stays on one file system. The start-up
  // run and the player's check may overlap: one at a time writes and installs the file.
  static std::mutex staging;
  // Held until the function returns, so it covers the write and the installation; the downloads
  // above may still overlap.
  const std::lock_guard hold(staging);
  const std::string staged = options.program + ".update";
  if (auto written = os::fs::write_atomic(staged, staged + ".tmp", *package); !written) {
    return std::unexpected(other("writing the update failed: " + written.error().text()));
  }
  // Calling an empty std::function would throw, so a missing installer becomes an ordinary error.
  if (!options.install) return std::unexpected(other("no installer"));
  // After a failure the staged file is removed, and the result of that is ignored so the
  // installer's own error is the one reported.
  if (auto installed = options.install(staged); !installed) {
    (void)os::fs::remove_file(staged);
    return std::unexpected(other("installing the update failed: " + installed.error()));
  }
  return Installed{description->version};
}

void startup_task(const Options& options, events::EventSink& app) {
  const auto outcome = update_launcher(options);
  if (outcome) {
    // NothingNewer passes through without a log line or an event.
    if (const auto* installed = std::get_if<Installed>(&*outcome)) {
      log::log("updater: installed " + installed->version + "; it runs from the next start");
      (void)app.emit("updater://installed",
                     nlohmann::ordered_json{{"version", installed->version},
                                            {"text", std::string(RESTART_TEXT)}});
    }
    return;
  }
  if (outcome.error().signature) {
    log::log("updater: bad signature, nothing installed: " + outcome.error().text);
    (void)app.emit("updater://error", nlohmann::ordered_json(std::string(DAMAGED_TEXT)));
    return;
  }
  log::log("updater: check failed, continuing: " + outcome.error().text);
}

// When the options cannot be built no update is tried, and the page gets no event.
void startup_task(events::EventSink& app) {
  auto options = default_options();
  if (!options) {
    log::log("updater: check failed, continuing: " + options.error());
    return;
  }
  startup_task(*options, app);
}

// Among failures only the signature flag counts; the detailed error text is not shown to the
// player.
std::string check_text(const std::expected<Outcome, UpdateError>& outcome) {
  if (!outcome) return std::string(outcome.error().signature ? DAMAGED_TEXT : OFFLINE_TEXT);
  if (std::holds_alternative<Installed>(*outcome)) return std::string(RESTART_TEXT);
  return std::string(CURRENT_TEXT);
}

}  // namespace ruvo::updater
