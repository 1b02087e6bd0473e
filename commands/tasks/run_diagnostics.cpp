#include "commands/tasks.h"

namespace ruvo::commands {

void run_diagnostics(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
