#include "commands/tasks.h"

namespace ruvo::commands {

void crash_answer(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
