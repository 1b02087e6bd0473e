// The crash prompt state kept in the settings and the sending of one crash report; the
// blocking jobs of the crash commands; tail reads of the logs that go out.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/slot.h"
#include "config/state.h"
#include "crash/log_reader.h"

namespace ruvo::commands {

inline constexpr std::string_view LAUNCHER_VERSION = "0.1.32";
// Failed sends after which a crash is no longer offered.
inline constexpr std::uint32_t CRASH_ATTEMPT_LIMIT = 3;
inline constexpr std::size_t CRASH_DONE_KEPT = 50;

// "<GTA>\RUVO\logs\ruvo_crash.log".
std::string crash_log_path(std::string_view gta_dir);
// The last `max_bytes` of a file as text, read from its tail only: at most `max_bytes` + 3
// bytes are read, a cut character is dropped, invalid UTF-8 becomes U+FFFD and the result is
// cut again to `max_bytes` on a character boundary. None when the file cannot be read.
std::optional<std::string> read_text_tail(std::string_view path, std::size_t max_bytes);
// The whole crash log as valid UTF-8; none when it cannot be read.
std::optional<std::string> read_crash_log(std::string_view gta_dir);

// Whether the crash is still to be offered or sent: a real crash, neither its key nor its
// bare ts in crash_done, fewer than 3 failed attempts under its key (else its bare ts).
bool crash_pending_filter(const Saved& saved, const crash::CrashEntry& entry);
// Once nothing after crash_last is pending: crash_last moves to the newest entry and the
// per-crash bookkeeping is forgotten. crash_done keeps its last 50 keys. Does not save.
void settle_crash_state(Saved& saved, const std::vector<crash::CrashEntry>& all);
// Sends one report and records the outcome (load-change-save under the settings lock,
// after the network call). Callers hold the work lock.
void send_crash_report(const crash::CrashEntry& entry, const std::vector<crash::CrashEntry>& all);

// The answer to the crash prompt, under the work lock (a poisoned lock is used as sound).
void crash_answer_blocking(const std::string& ts, const std::shared_ptr<WorkLock>& work_lock, bool send,
                           bool always);
// The reports crash_check sends without asking, in order, under the work lock.
void crash_check_send(const std::shared_ptr<WorkLock>& work_lock, const std::vector<crash::CrashEntry>& entries,
                      const std::vector<crash::CrashEntry>& all);

// The log upload: the receipt text, or the text for the player.
std::expected<std::string, std::string> send_logs_blocking();
// The crash bundle's file name is this, the unix seconds and ".zip".
inline constexpr std::string_view CRASH_BUNDLE_PREFIX = "RUVO-crash-";
// The crash records packed into an archive on the Desktop: its file name, or the text for
// the player.
std::expected<std::string, std::string> bundle_crash_logs_blocking();
// The Desktop known folder while it exists, else Desktop under OneDrive, then under the
// profile (USERPROFILE, else HOME).
std::optional<std::string> desktop_dir();

}  // namespace ruvo::commands
