#include "commands/tasks.h"

namespace ruvo::commands {

void foreign_scan(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
