// The road from the file server to a trusted manifest.
#include <fmt/format.h>

#include <chrono>

#include "fault/fault.h"
#include "http/http.h"
#include "log/log.h"
#include "manifest/manifest.h"
#include "util/util.h"

namespace ruvo::commands {

// A lone flag that publishes no other data, so relaxed ordering is enough wherever it is written
// or read.
std::atomic<bool> CLOCK_AHEAD{false};

namespace {

// A clock set before 1970 gives a negative count, which would wrap to a huge unsigned value; it is
// reported as 0 instead.
std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// The raw error text goes to the log only; the player gets the wording for its fault kind, put
// into the {} of message_format. That format arrives as a run-time value, so a malformed one
// throws here instead of failing to compile.
Unreachable unreachable(std::string_view label, std::string_view message_format,
                        const os::IoError& error) {
  log::log(fmt::format("{}: {}", label, error.text()));
  return Unreachable{fmt::format(fmt::runtime(message_format),
                                 fault::kind_message(fault::kind_of_io_error(error), ""))};
}

Rejected rejected(const manifest::ManifestError& error) {
  return Rejected{fmt::format("목록 검증 실패: {}", manifest::debug_string(error))};
}

}  // namespace

std::string debug_string(const ManifestFetchError& error) {
  if (const auto* e = std::get_if<Unreachable>(&error)) {
    return "Unreachable(" + util::debug_quoted(e->message) + ")";
  }
  return "Rejected(" + util::debug_quoted(std::get<Rejected>(error).message) + ")";
}

// The reference points into the error passed in and is valid only while that error lives.
const std::string& message_of(const ManifestFetchError& error) {
  if (const auto* e = std::get_if<Unreachable>(&error)) return e->message;
  return std::get<Rejected>(error).message;
}

std::expected<manifest::Manifest, ManifestFetchError> fetch_manifest(
    const http::FilesClient& client, std::optional<std::uint64_t> stored_version) {
  const auto bytes = http::get_client_file(client, "manifest.json");
  if (!bytes) {
    return std::unexpected(unreachable("manifest", "업데이트 목록을 받지 못했습니다. {}", bytes.error()));
  }
  // Failing to get either file counts as Unreachable; from here on both have arrived, and every
  // refusal is Rejected.
  const auto signature = http::get_client_file(client, "manifest.json.sig");
  if (!signature) {
    return std::unexpected(
        unreachable("manifest signature", "업데이트 목록의 서명을 받지 못했습니다. {}", signature.error()));
  }
  if (!util::is_valid_utf8(*signature)) {
    return std::unexpected(Rejected{"서명 형식이 올바르지 않습니다."});
  }

  const auto keys = manifest::builtin_keys();
  auto verified = manifest::verify_manifest(*bytes, util::trim(*signature), keys);
  if (!verified) return std::unexpected(rejected(verified.error()));

  // The floor is 1 even without a stored version, so version 0 is refused. With 7 stored, 5 gives
  // Rollback{7, 5}, while 7 itself passes and can be fetched again.
  const std::uint64_t lowest = std::max<std::uint64_t>(stored_version.value_or(1), 1);
  if (verified->version < lowest) {
    return std::unexpected(rejected(manifest::Rollback{lowest, verified->version}));
  }

  const bool ahead = fault::is_ahead_of_clock(verified->created, unix_now());
  // Being ahead only sets the flag and logs; it does not refuse the manifest. A call that fails
  // earlier leaves the previous value in place.
  CLOCK_AHEAD.store(ahead, std::memory_order_relaxed);
  if (ahead) log::log("manifest time is more than 24 h ahead of this PC's clock");

  if (parse_version(manifest::LAUNCHER_VERSION) < parse_version(verified->min_launcher)) {
    return std::unexpected(Rejected{"런처를 새 버전으로 바꿔야 합니다."});
  }
  return std::move(*verified);
}

}  // namespace ruvo::commands
