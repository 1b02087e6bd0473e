#include "commands/tasks.h"

namespace ruvo::commands {

void get_state(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
