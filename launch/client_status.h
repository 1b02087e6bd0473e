// What the in-game client writes about a run (its status file boot_state.json and its
// session statistics) as the launch reports carry it. Functions of the text alone: the
// watcher reads the files, and anything the client or a player left there can be fed here.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ruvo::launch {

// Whether a document written by the client belongs to the game `pid`: a member "pid" that
// is a non-negative integer must equal it; a missing, negative, fractional or non-number
// "pid" is accepted (`required`: a document without an integer "pid" is refused).
bool client_pid_matches(const nlohmann::json& document, std::uint32_t pid, bool required = false);

// The status document in `text`, or null when it is not JSON or another process's.
nlohmann::json parse_client_status(std::string_view text, std::uint32_t pid);
// The stage ("start", "cef_init", "patches_installed", "in_game", "d3d_ready", "cef_ready",
// "samp_connected") or empty.
std::string read_stage(const nlohmann::json& status);
// The exit ("running", "clean", "crash", "hang", "cef_failed", "load_failed") or empty.
std::string read_exit(const nlohmann::json& status);

struct RunVerdict {
  std::string outcome;     // "ok", "failed" or "stopped"
  std::string error_code;  // empty when none
  friend bool operator==(const RunVerdict&, const RunVerdict&) = default;
};
RunVerdict classify_run(std::string_view stage, std::string_view exit, bool running);

inline constexpr std::size_t DETAIL_CHARS = 80;

// The report's game facts from one status read: game_stage, game_exit, game_alive, outcome,
// error_code and error_text (the client's "detail", scrubbed and cut to DETAIL_CHARS).
void set_game_facts(nlohmann::json& report, const nlohmann::json& status, bool alive);

// The session statistics in `text` with every string scrubbed and the shape kept; none when
// not JSON or without the integer "pid" of the game.
std::optional<nlohmann::json> parse_client_stats(std::string_view text, std::uint32_t pid);

// The text as the report carries client and failure texts: valid UTF-8 (U+FFFD for what is
// not), privacy-scrubbed with the USERPROFILE and USERNAME of the environment.
std::string scrub_for_report(std::string_view text);

}  // namespace ruvo::launch
