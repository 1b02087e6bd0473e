#include "commands/tasks.h"

namespace ruvo::commands {

void choose_gta_dir(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
