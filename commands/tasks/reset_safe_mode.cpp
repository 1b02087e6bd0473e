#include "commands/tasks.h"

namespace ruvo::commands {

void reset_safe_mode(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
