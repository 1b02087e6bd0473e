/*
 * Repeats a program run with ever later kill points and sorts each run by its wait status: death
 * by SIGKILL goes to the after_kill check and on to the next point, exit code 0 ends the sweep,
 * and anything else fails the test.
 */
#include "kill_points.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

namespace ruvo::test {

std::string kill_at_env(int kill_at) { return "RUVO_FS_KILL_AT=" + std::to_string(kill_at); }

std::optional<int> sweep_kill_points(const KillPoints& points, const std::function<int(int kill_at)>& run,
                                     const std::function<void(int kill_at)>& after_kill) {
  for (int kill_at = points.first; kill_at < points.limit; kill_at += points.step) {
    SCOPED_TRACE("killed at file operation " + std::to_string(kill_at));
    const int status = run(kill_at);
    if (WIFEXITED(status)) {
      if (WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the program ended with exit code " << WEXITSTATUS(status);
        return std::nullopt;
      }
      return kill_at;
    }
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
      ADD_FAILURE() << "the program ended neither by the kill nor by itself: wait status " << status;
      return std::nullopt;
    }
    after_kill(kill_at);
    // A fatal assertion inside after_kill only returns from that callback, so the sweep has to
    // look for it here to stop.
    if (::testing::Test::HasFatalFailure()) return std::nullopt;
  }
  ADD_FAILURE() << "the program never ends: no run with fewer than " << points.limit << " file operations";
  return std::nullopt;
}

}  // namespace ruvo::test
