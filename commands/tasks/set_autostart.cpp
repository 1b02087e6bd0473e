/*
 * Answers that the command is not available and changes nothing.
 */
#include "commands/tasks.h"

namespace ruvo::commands {

void set_autostart(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
