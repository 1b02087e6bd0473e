// What happens around a launch attempt's steps that the player does not wait for: the
// hand-off report, the performance-mode revert after certain failures, and the game
// watcher after a hand-off. The default end of the attempt's hand-off hooks.
#pragma once

#include <nlohmann/json.hpp>

#include "launch/attempt.h"

namespace ruvo::launch {

// The hand-off report of an attempt that was not blocked.
nlohmann::json handoff_report(const AttemptEnd& end);

// Whether the failure counts as a failed performance-mode start.
bool counts_as_failed_perf_start(const AttemptEnd& end);

// Starts the revert thread when the failure counts, sends the hand-off report and, after a
// hand-off into a folder that still holds gta_sa.exe, starts the game watcher. Returns at
// once; the answer never depends on any of it.
void finish_attempt(const AttemptEnd& end);

}  // namespace ruvo::launch
