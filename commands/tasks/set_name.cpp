#include "commands/tasks.h"

namespace ruvo::commands {

void set_name(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
