/*
 * Closes a launch attempt: the AttemptEnd is turned into a JSON report that is sent, and depending
 * on the result either the performance-mode revert or the game watcher is started. A pid in
 * AttemptEnd is what marks the attempt as handed over.
 */
#include "launch/handoff.h"

#include "commands/crash_report.h"
#include "commands/helpers.h"
#include "crash/log_reader.h"
#include "launch/perf_bookkeeping.h"
#include "launch/report.h"
#include "launch/watcher.h"

namespace ruvo::launch {

namespace {

// The limit is in bytes: Hangul takes three in UTF-8, so about 100 syllables fit.
constexpr std::size_t kErrorTextBytes = 300;

}  // namespace

nlohmann::json handoff_report(const AttemptEnd& end) {
  const bool failed = !end.pid.has_value();
  nlohmann::json report;
  report["attempt_id"] = end.attempt_id;
  report["phase"] = "handoff";
  report["player_name"] = end.settings.name;
  report["launcher_version"] = commands::LAUNCHER_VERSION;
  report["manifest_version"] = end.settings.manifest_version
                                   ? std::to_string(*end.settings.manifest_version)
                                   : std::string();
  // A stop wins over failure in the outcome, yet step, code and text still follow the missing pid.
  report["outcome"] = end.stopped ? "stopped" : failed ? "failed" : "ok";
  report["step"] = failed ? end.booked.step : std::string("handoff");
  report["error_code"] = failed ? end.report_code() : std::string();
  report["error_text"] =
      failed ? crash::head_bytes(end.scrubbed_text, kErrorTextBytes) : std::string();
  report["wait_ms"] = end.wait_ms;
  nlohmann::json env = probe_env(end.probe);
  // The value comes from this attempt alone; the probe's is dropped, so the key is absent when the
  // attempt has none.
  env.erase("laa_patch");
  if (end.laa_patch) env["laa_patch"] = *end.laa_patch;
  report["env"] = std::move(env);
  return report;
}

bool counts_as_failed_perf_start(const AttemptEnd& end) {
  if (end.pid) return false;
  if (end.booked.step != "inject" && end.booked.step != "wait_modules") return false;
  return end.booked.code != "user_stop" && end.booked.code != "stop_marker_failed";
}

void finish_attempt(const AttemptEnd& end) {
  const std::optional<std::string> folder = commands::gta_dir(end.settings);
  if (counts_as_failed_perf_start(end) && folder) start_perf_revert(*folder);
  nlohmann::json report = handoff_report(end);
  // Sends a copy, because the watcher takes over the report afterwards.
  send_report(report);
  if (end.pid && folder) spawn_game_watcher(std::move(report), *end.pid, *folder, end.probe_slot);
}

}  // namespace ruvo::launch
