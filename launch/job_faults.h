// Test builds only: a per-job fault seam. A test books a fault for the next run of a named
// launch job; the job then gives that result instead of doing its work (a panic throws
// inside the job, as a failed job would). Release builds compile none of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "launch/game_start.h"

namespace ruvo::launch::faults {

struct FailText {
  std::string text;
};
struct FailPair {
  std::string text;
  std::string code;
};
struct Panic {
  std::string message;
};
struct FailStart {
  GameStartError error;
};
using JobFault = std::variant<FailText, FailPair, Panic, FailStart>;

#ifdef RUVO_TEST_HOOKS
// Jobs: "folders", "manifest", "preflight", "install", "verify", "guard", "gamecheck",
// "runtime", "audio", "laa", "start". One booking is used by one run.
void book(std::string_view job, JobFault fault);
void clear();
std::optional<JobFault> take(std::string_view job);
// A code text that lives for the rest of the process (booked codes are static texts).
std::string_view intern(std::string_view text);
#else
inline std::optional<JobFault> take(std::string_view) { return std::nullopt; }
inline std::string_view intern(std::string_view text) { return text; }
#endif

}  // namespace ruvo::launch::faults
