#include "commands/tasks.h"

namespace ruvo::commands {

void check_launcher_update(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
