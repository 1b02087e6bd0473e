#include "commands/tasks.h"

namespace ruvo::commands {

void set_screen(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
