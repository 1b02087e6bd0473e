#include "commands/tasks.h"

namespace ruvo::commands {

void use_gta_dir(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
