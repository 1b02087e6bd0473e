// The launch report: one JSON record per attempt, sent to the report service when the
// attempt ends ("handoff") and, for a handed-over game, once it is in play or gone
// ("final") and once it has exited ("end"). Keys are kept sorted (nlohmann::json's map),
// so the compact text always has its keys in byte order.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "commands/ctx.h"

namespace ruvo::launch {

inline constexpr std::size_t REPORT_LIMIT = 16384;
inline constexpr std::string_view TOO_LARGE_LINE = "launch report too large; not sent";

// 32 lower-case hexadecimal characters from 16 bytes of the cryptographic random source.
std::string new_attempt_id();

// The compact text to send: as it is when within REPORT_LIMIT bytes, else with the `foreign`
// and `av` lists of `env` emptied, else with an empty `env`; none when even that is too
// large. Invalid UTF-8 in a text is written as U+FFFD rather than failing.
std::optional<std::string> fit_report(nlohmann::json report);

// Fits the report and posts it once from a detached thread; returns at once. A report that
// does not fit is logged and dropped.
void send_report(nlohmann::json report);
// The sender thread's body: one POST, a failure logged, never retried or kept.
void send_report_thread(const std::string& body);

// The record's map form, the report's `env`.
nlohmann::json probe_env(const commands::SystemReport& record);

// Refreshes `env` from the probe slot's current record, keeping the old `laa_patch` and
// `gta_writable`. Unchanged while the slot is poisoned or holds no finished probe
// (no `os_build`).
void report_base(nlohmann::json& report, commands::ProbeSlot& probe);

}  // namespace ruvo::launch
