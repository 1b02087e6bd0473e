#include "commands/tasks.h"

namespace ruvo::commands {

void find_gta_candidates(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
