// A program killed at each of its file operations in turn, for tests of what a dead writer
// leaves: the stand-in file layer's RUVO_FS_KILL_AT=N makes a process kill itself with
// SIGKILL before its N-th hooked file operation.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ruvo::test {

// Which kill points one test tries: first, first + step, first + 2 * step... A long
// sweep is split into `step` tests (first = 1 .. step) that CTest runs side by side; each
// still runs the program to its end.
struct KillPoints {
  int first = 1;
  int step = 1;
  int limit = 400;  // no run of the program takes this many file operations
};

// The environment entry that kills a process at its `kill_at`-th file operation.
std::string kill_at_env(int kill_at);

// For each kill point: `run(kill_at)` starts the program with kill_at_env(kill_at) in its
// environment and answers its wait status; after a kill, `after_kill(kill_at)` checks what
// it left (under a trace naming the kill point). The first run that is not killed ends the
// sweep: it had fewer operations than that, so each of them was a kill point. Answers that
// kill point; none after a failure (a run neither killed nor ended with exit code 0, or no
// end before `limit`).
std::optional<int> sweep_kill_points(const KillPoints& points, const std::function<int(int kill_at)>& run,
                                     const std::function<void(int kill_at)>& after_kill);

}  // namespace ruvo::test
