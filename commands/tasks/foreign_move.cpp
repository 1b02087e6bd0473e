#include "commands/tasks.h"

namespace ruvo::commands {

void foreign_move(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
