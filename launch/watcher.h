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
#include "launch/client_status.h"
#include "os/process.h"

namespace ruvo::launch {

// The client status document, or null when missing, unreadable, not JSON or another
// process's.
nlohmann::json read_client_status(std::string_view gta_dir, std::uint32_t pid);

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
