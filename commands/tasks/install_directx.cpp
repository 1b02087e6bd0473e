#include "commands/tasks.h"

namespace ruvo::commands {

void install_directx(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
