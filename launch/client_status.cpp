/*
 * Turns the texts the game client leaves behind into checked JSON and into the facts of a launch
 * report. A status text is parsed and matched to the game's pid; set_game_facts then reads stage,
 * exit and detail from it and lets classify_run judge the run. Statistics take a stricter path:
 * the pid must be present, and the strings are scrubbed before the document is returned. Nothing
 * is kept between calls.
 */
#include "launch/client_status.h"

#include <array>
#include <cmath>
#include <utility>

#include "crash/crash.h"
#include "env/env.h"
#include "record/tree.h"
#include "util/util.h"

namespace ruvo::launch {

namespace {

// A word not listed here reads as empty, so a new stage must be added before it can appear in a
// report; the order carries no meaning.
constexpr std::array<std::string_view, 7> kStages = {
    "start",     "cef_init",  "patches_installed", "in_game",
    "d3d_ready", "cef_ready", "samp_connected"};
constexpr std::array<std::string_view, 6> kExits = {"running", "clean",      "crash",
                                                    "hang",    "cef_failed", "load_failed"};

template <std::size_t N>
std::string member_of(const nlohmann::json& status, const char* key,
                      const std::array<std::string_view, N>& allowed) {
  // Covers the null that parse_client_status returns for a refused document, so callers may pass
  // it on unchecked.
  if (!status.is_object()) return "";
  const auto it = status.find(key);
  if (it == status.end() || !it->is_string()) return "";
  const auto& text = it->get_ref<const std::string&>();
  for (const auto word : allowed)
    if (text == word) return text;
  return "";
}

// A text nested too deep counts as no JSON: the report walks and writes it recursively.
std::optional<nlohmann::json> parse_json(std::string_view text) {
  auto parsed = record::read_tree(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The client's own texts leave the PC only scrubbed; the document keeps its shape.
void scrub_strings(nlohmann::json& value) {
  if (value.is_string()) {
    value = scrub_for_report(value.get_ref<const std::string&>());
  } else if (value.is_structured()) {
    // Iterating an object visits its values, so member names stay as they are.
    for (auto& item : value) scrub_strings(item);
  }
}

std::string detail_text(const nlohmann::json& status) {
  if (!status.is_object()) return "";
  const auto it = status.find("detail");
  if (it == status.end() || !it->is_string()) return "";
  // Scrubbed before it is cut: cutting first could leave half a profile path at the end, which the
  // scrub would no longer recognise.
  return std::string(
      env::first_chars(scrub_for_report(it->get_ref<const std::string&>()), DETAIL_CHARS));
}

nlohmann::json text_or_null(const std::string& text) {
  return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

}  // namespace

bool client_pid_matches(const nlohmann::json& document, std::uint32_t pid, bool required) {
  if (!document.is_object()) return !required;
  const auto it = document.find("pid");
  if (it == document.end()) return !required;
  // Compared in 64 bits, so 4294967303 is not mistaken for pid 7 by wrapping.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() == pid;
  if (it->is_number_integer())
    return it->get<std::int64_t>() < 0 ? !required : it->get<std::int64_t>() == pid;
  if (it->is_number_float()) {
    const double value = it->get<double>();
    // For pid 7 a value of 7.0 matches and 8.0 does not; 7.5 is no integer and falls through to
    // the lenient or strict default.
    if (value >= 0 && std::floor(value) == value) return value == static_cast<double>(pid);
  }
  return !required;
}

nlohmann::json parse_client_status(std::string_view text, std::uint32_t pid) {
  auto status = parse_json(text);
  if (!status || !client_pid_matches(*status, pid)) return nullptr;
  return std::move(*status);
}

std::string read_stage(const nlohmann::json& status) { return member_of(status, "stage", kStages); }
std::string read_exit(const nlohmann::json& status) { return member_of(status, "exit", kExits); }

// The order decides: a failing exit outweighs "in_game", and "in_game" outweighs whether the game
// still runs. So "in_game" with "crash" is game_failed, "cef_init" while running is
// startup_timeout, and "cef_init" with "clean" after the end is stopped.
RunVerdict classify_run(std::string_view stage, std::string_view exit, bool running) {
  if (exit == "hang" || exit == "crash" || exit == "cef_failed" || exit == "load_failed")
    return {"failed", "game_failed"};
  if (stage == "in_game") return {"ok", ""};
  if (running) return {"failed", "startup_timeout"};
  if (exit == "clean") return {"stopped", ""};
  return {"failed", "ended_before_in_game"};
}

// A null status still fills each member: with alive false, stage and exit become null and the code
// is "ended_before_in_game".
void set_game_facts(nlohmann::json& report, const nlohmann::json& status, bool alive) {
  const std::string stage = read_stage(status);
  const std::string exit = read_exit(status);
  const RunVerdict verdict = classify_run(stage, exit, alive);
  report["game_stage"] = text_or_null(stage);
  report["game_exit"] = text_or_null(exit);
  report["game_alive"] = alive;
  report["outcome"] = verdict.outcome;
  report["error_code"] = verdict.error_code;
  report["error_text"] = detail_text(status);
}

std::optional<nlohmann::json> parse_client_stats(std::string_view text, std::uint32_t pid) {
  auto stats = parse_json(text);
  if (!stats || !client_pid_matches(*stats, pid, true)) return std::nullopt;
  scrub_strings(*stats);
  return stats;
}

std::string scrub_for_report(std::string_view text) {
  return crash::scrub(util::to_valid_utf8(text), util::env_var("USERPROFILE").value_or(""),
                      util::env_var("USERNAME").value_or(""));
}

}  // namespace ruvo::launch
