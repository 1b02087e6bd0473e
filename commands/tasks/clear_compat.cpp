#include "commands/tasks.h"

namespace ruvo::commands {

void clear_compat(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
