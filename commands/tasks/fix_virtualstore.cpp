#include "commands/tasks.h"

namespace ruvo::commands {

void fix_virtualstore(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
