#include "commands/tasks.h"

namespace ruvo::commands {

void bundle_crash_logs(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
