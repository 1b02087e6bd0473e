/*
 * Stores the `on` flag in the saved settings and finishes with the outcome of that update.
 */
#include "commands/tasks.h"
#include "config/state.h"

namespace ruvo::commands {

void set_crash_always(Task& task) {
  const bool on = task.flag("on");
  auto saved = task.blocking([on] { return update_state([on](Saved& saved) { saved.crash_always = on; }); });
  task.finish(saved);
}

}  // namespace ruvo::commands
