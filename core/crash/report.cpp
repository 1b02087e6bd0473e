/*
 * Builds the crash report from one log entry and the tails of two logs, then writes it as JSON.
 * `build_report` reads the fields from the whole entry, shortens the long texts and scrubs them;
 * `report_json` copies the finished record.
 */
#include "crash/report.h"

#include "crash/crash.h"

namespace ruvo::crash {

std::string client_log_tail(std::string_view client_log, std::string_view debug_log) {
  // Trimmed first, so that trailing blank lines do not use up the debug log's share.
  const std::string kept_debug = tail_bytes(trim_end(debug_log), DEBUG_TAIL_LIMIT);
  std::string debug_part;
  if (!kept_debug.empty()) {
    debug_part = "\n--- RUVO\\cef\\debug.log ---\n";
    debug_part += kept_debug;
  }
  // The heading counts against the limit too, and the client log gets what is left. The comparison
  // guards an unsigned subtraction that would otherwise wrap to a huge size.
  const std::size_t room = debug_part.size() >= LOG_TAIL_LIMIT ? 0 : LOG_TAIL_LIMIT - debug_part.size();
  return tail_lines(client_log, LOG_TAIL_LINES, room) + debug_part;
}

CrashReport build_report(const CrashEntry& entry, std::string_view client_log, std::string_view player_name,
                         std::string_view launcher_version, std::string_view client_version,
                         std::string_view profile, std::string_view user, std::string_view debug_log) {
  const CrashFields fields = entry_fields(entry.text);
  CrashReport report;
  report.player_name = player_name;
  report.launcher_version = launcher_version;
  report.client_version = client_version;
  report.crashed_at = entry.ts;
  report.address = scrub(entry.address, profile, user);
  report.crash_text = scrub(head_bytes(entry.text, CRASH_TEXT_LIMIT), profile, user);
  report.client_log_tail = scrub(client_log_tail(client_log, debug_log), profile, user);
  report.patchset = fields.patchset;
  report.patches_on = fields.patches_on;
  report.safe_level = fields.safe_level;
  report.stage = fields.stage;
  return report;
}

nlohmann::ordered_json report_json(const CrashReport& report) {
  nlohmann::ordered_json out;
  out["player_name"] = report.player_name;
  out["launcher_version"] = report.launcher_version;
  out["client_version"] = report.client_version;
  out["crashed_at"] = report.crashed_at;
  out["address"] = report.address;
  out["crash_text"] = report.crash_text;
  out["client_log_tail"] = report.client_log_tail;
  out["patchset"] = report.patchset;
  out["patches_on"] = report.patches_on;
  // An unknown level leaves the key out instead of writing null.
  if (report.safe_level) out["safe_level"] = *report.safe_level;
  out["stage"] = report.stage;
  return out;
}

}  // namespace ruvo::crash
