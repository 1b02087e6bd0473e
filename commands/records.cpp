/*
 * Turns the commands' results into JSON text. Records become ordered JSON values first, and the
 * response functions all end in compact, so they share one format and one treatment of bad text.
 * Candidate summaries are the exception: they are plain lines.
 */
#include "commands/records.h"

#include <fmt/format.h>


namespace ruvo::commands {

std::string compact(const nlohmann::ordered_json& value) {
  // The default handler would throw on invalid UTF-8; replace puts U+FFFD there, so an answer
  // still comes out.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  // Both branches are built as JSON values because the conditional needs one common type.
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json launch_result_json(const LaunchResult& result) {
  return {{"audio_missing", result.audio_missing}, {"warning", optional_text(result.warning)}};
}

nlohmann::ordered_json pending_crash_json(const std::optional<PendingCrash>& crash) {
  if (!crash) return nullptr;
  return {{"ts", crash->ts}, {"address", crash->address}};
}

nlohmann::ordered_json safe_mode_reset_json(const client::SafeModeReset& reset) {
  return {{"files", reset.files}, {"boot", reset.boot}};
}

std::string launch_result_response(const LaunchResult& result) { return compact(launch_result_json(result)); }
std::string foreign_move_response(const foreign::ForeignMoveResult& result) {
  return compact(foreign::move_result_json(result));
}
std::string foreign_items_response(std::span<const foreign::ForeignItem> items) {
  // Starts as an array, so an empty span gives [] and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const foreign::ForeignItem& item : items) out.push_back(foreign::item_json(item));
  return compact(out);
}
std::string safe_mode_reset_response(const client::SafeModeReset& reset) {
  return compact(safe_mode_reset_json(reset));
}
std::string candidates_response(std::span<const gamedir::GtaCandidate> candidates) {
  return compact(gamedir::candidates_json(candidates));
}

std::vector<std::string> candidate_summary_lines(std::span<const gamedir::GtaCandidate> candidates) {
  std::vector<std::string> lines;
  lines.reserve(candidates.size());
  // The shift drops the fraction: an exe of 15,000,000 bytes is listed as 14MB.
  for (const gamedir::GtaCandidate& c : candidates)
    lines.push_back(fmt::format("{}:{}:{}MB", gamedir::source_log_name(c.source), c.us_1_0 ? "1.0_us" : "other",
                                c.exe_size >> 20));
  return lines;
}

}  // namespace ruvo::commands
