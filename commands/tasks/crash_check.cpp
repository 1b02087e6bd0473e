#include "commands/tasks.h"

namespace ruvo::commands {

void crash_check(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
