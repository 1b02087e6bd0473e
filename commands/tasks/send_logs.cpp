#include "commands/tasks.h"

namespace ruvo::commands {

void send_logs(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
