// The game start: from a GTA folder with every file in place to a running gta_sa.exe with
// samp.dll loaded, each phase timed in the log like a launch step.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "events/events.h"
#include "game/game.h"
#include "os/io_error.h"

namespace ruvo::launch {

struct AlreadyRunning {
  friend bool operator==(const AlreadyRunning&, const AlreadyRunning&) = default;
};
struct InvalidName {
  friend bool operator==(const InvalidName&, const InvalidName&) = default;
};
using GameStartError = std::variant<game::LaunchError, AlreadyRunning, InvalidName>;

// What the player reads of a start failure.
std::string display(const GameStartError& error);

// Called with the whole seconds waited for the game's libraries; true asks to stop.
using WaitCallback = std::function<bool(std::uint64_t seconds)>;

// The pauses of the procedure; tests shorten them, the launch uses the defaults.
struct StartTimings {
  std::chrono::milliseconds poll{250};          // between rounds of the module wait
  std::chrono::milliseconds inject_pause{500};  // before the second and third load
  std::chrono::milliseconds load_wait = game::REMOTE_LOAD_WAIT;  // one remote load at most
};

inline constexpr std::string_view WAITING_EVENT = "launch://waiting";

// Blocking; its result is the game's process id.
std::expected<std::uint32_t, GameStartError> start_game(std::string_view gta_dir, std::string_view player_name,
                                                        std::string_view host, std::uint16_t port,
                                                        std::string_view launcher_version, const WaitCallback& wait,
                                                        const StartTimings& timings = {});

// The wait callback of the launch: stores the milliseconds waited, emits launch://waiting
// from the 20th second on and answers the stop flag.
bool wait_tick(std::atomic<std::uint64_t>& wait_ms, events::EventSink& sink, const std::atomic<bool>& stop,
               std::uint64_t seconds);

// The start failures built from an operating-system error.
game::LaunchError process_check_failed(const os::IoError& error);
game::LaunchError player_name_write_failed(const os::IoError& error);
game::LaunchError gta_path_write_failed(const os::IoError& error);
game::LaunchError process_status_failed(const os::IoError& error);
game::LaunchError spawn_error(const os::IoError& error);

// Whether a server host can be put on the game's command line: not empty, no Unicode
// white space and no double quote.
bool valid_host(std::string_view host);

}  // namespace ruvo::launch
