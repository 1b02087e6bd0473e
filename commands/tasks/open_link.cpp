#include "commands/tasks.h"

namespace ruvo::commands {

void open_link(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
