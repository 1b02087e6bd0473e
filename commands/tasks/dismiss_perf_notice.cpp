#include "commands/tasks.h"

namespace ruvo::commands {

void dismiss_perf_notice(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
