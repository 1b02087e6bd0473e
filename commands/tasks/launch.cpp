#include "commands/tasks.h"

namespace ruvo::commands {

void launch(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
