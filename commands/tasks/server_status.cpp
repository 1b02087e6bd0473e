#include "commands/tasks.h"

namespace ruvo::commands {

void server_status(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
