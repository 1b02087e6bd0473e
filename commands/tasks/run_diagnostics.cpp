/*
 * Runs the diagnostics as blocking work and passes the result through diagnostics_response.
 */
#include "commands/diagnostics.h"
#include "commands/tasks.h"

namespace ruvo::commands {

void run_diagnostics(Task& task) {
  task.finish(task.blocking([] { return run_diagnostics_blocking(); }), diagnostics_response);
}

}  // namespace ruvo::commands
