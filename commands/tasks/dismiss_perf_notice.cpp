#include "commands/tasks.h"
#include "config/state.h"

namespace ruvo::commands {

// Only the notice goes: the streak stays, so the bookkeeping keeps counting.
void dismiss_perf_notice(Task& task) {
  auto saved = task.blocking([] { return update_state([](Saved& saved) { saved.perf_reverted = false; }); });
  task.finish(saved);
}

}  // namespace ruvo::commands
