// The launch attempt: the command `launch` runs one, walking the fixed steps from the SA-MP
// user folder to samp.dll loaded into the running game, each step's work as one blocking
// job, and answers when the game was handed over, the launch cannot go on, or no audio
// output is active.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands/ctx.h"
#include "commands/frame.h"
#include "commands/records.h"
#include "commands/runtime.h"
#include "config/state.h"
#include "launch/step_log.h"

namespace ruvo::launch {

using commands::LaunchResult;

struct Started {
  std::uint32_t pid = 0;
  std::optional<std::string> warning;
};
struct Blocked {};
struct Failed {
  std::string text;  // for the player; step and code stand in the step log
};
using StepsOutcome = std::variant<Started, Blocked, Failed>;

// What the hand-off is given at the end of an attempt that was not blocked.
struct AttemptEnd {
  std::string attempt_id;              // drawn as the attempt's first act
  BookedStep booked;                   // step and code of the step log
  std::optional<std::uint32_t> pid;    // the game, after a hand-off
  std::string scrubbed_text;           // the failure text after the privacy scrub; empty on success
  commands::Saved settings;            // loaded again at the end
  commands::SystemReport probe;        // copied before the step log was closed
  std::optional<std::string> laa_patch;  // the LAA result word, when the slot could be read
  std::uint64_t wait_ms = 0;
  bool stopped = false;                // the booked code is exactly "user_stop"
  std::shared_ptr<commands::ProbeSlot> probe_slot;  // for the game watcher's later reports
  // "{step}_failed" when no code was booked; empty on success.
  std::string report_code() const;
};

// The places where the hand-off's work happens: at the start of every attempt (after the
// LAA word is cleared) and at the end of every attempt that was not blocked. The default
// start starts the client probe when no probe result is stored yet; the default end is
// finish_attempt (launch/handoff.h): the launch report, the game watcher and the
// performance-mode revert.
struct HandoffHooks {
  std::function<void(commands::Ctx&)> start;
  std::function<void(const AttemptEnd&)> end;
};
// Replaces the process-wide hooks; returns the previous ones.
HandoffHooks set_handoff_hooks(HandoffHooks hooks);
// The start of the hand-off as built today: the client probe when none has finished.
void start_client_probe_if_missing(commands::Ctx& ctx);

inline constexpr std::string_view NAME_MISSING = "닉네임을 먼저 입력하세요.";
inline constexpr std::string_view LAUNCH_BUSY = "게임 시작이 이미 진행 중입니다. 끝날 때까지 기다려 주세요.";
inline constexpr std::string_view LAA_EVENT = "launch://laa";
inline constexpr std::string_view GAMECHECK_EVENT = "gamecheck://result";

std::string gta_dir_missing_error();

StepsOutcome launch_steps(const commands::App& app, commands::Ctx& ctx, commands::Runtime& runtime, SharedStepLog& log,
                          bool ignore_audio);
std::expected<LaunchResult, std::string> launch_attempt(const commands::App& app, commands::Ctx& ctx,
                                                        commands::Runtime& runtime, bool ignore_audio);

// The task of the command `launch` (argument ignoreAudio).
void launch_command(commands::Task& task);

}  // namespace ruvo::launch
