#include "commands/tasks.h"

namespace ruvo::commands {

void relocate_gta(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
