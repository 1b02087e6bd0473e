// The game watcher: after a hand-off it follows the game through the in-game client's
// status file (boot_state.json) and the game process, books the performance-mode start,
// sends the final launch report once the game is in play, gone or ten minutes old, and
// the end report with the client's session statistics once the game has exited.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "commands/ctx.h"
#include "os/process.h"

namespace ruvo::launch {

// Whether a document written by the client belongs to the game `pid`: a member "pid" that
// is a non-negative integer must equal it; a missing, negative, fractional or non-number
// "pid" is accepted (`required`: a document without an integer "pid" is refused).
bool client_pid_matches(const nlohmann::json& document, std::uint32_t pid, bool required = false);

// The client status document, or null when missing, unreadable, not JSON or another
// process's.
nlohmann::json read_client_status(std::string_view gta_dir, std::uint32_t pid);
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

// The first `count` characters of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count);

// Monotonic time since the clock's origin, and the pause between passes; tests drive both.
struct WatchClock {
  std::function<std::chrono::milliseconds()> elapsed;
  std::function<void(std::chrono::milliseconds)> sleep;
};
WatchClock steady_watch_clock();

inline constexpr std::chrono::milliseconds WATCH_PASS{2000};
inline constexpr std::chrono::milliseconds EXIT_PASS{5000};
inline constexpr std::int64_t WATCH_WINDOW_SECONDS = 600;

struct GameWatch {
  nlohmann::json report;  // the hand-off report
  std::uint32_t pid = 0;
  std::string gta_dir;
  std::shared_ptr<commands::ProbeSlot> probe;
  // Opened at the hand-off, so a reused process id is never taken for the game.
  std::optional<os::process::Process> process;
};

// The watcher's body; returns once the end report has been handed to its sender.
void watch_game(GameWatch watch, const WatchClock& clock);
// Opens the game process and runs watch_game on a detached thread; returns at once.
void spawn_game_watcher(nlohmann::json report, std::uint32_t pid, std::string gta_dir,
                        std::shared_ptr<commands::ProbeSlot> probe);

}  // namespace ruvo::launch
