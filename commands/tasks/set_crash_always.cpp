#include "commands/tasks.h"

namespace ruvo::commands {

void set_crash_always(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
