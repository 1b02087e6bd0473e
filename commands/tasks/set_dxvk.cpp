#include "commands/tasks.h"

namespace ruvo::commands {

void set_dxvk(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
