#include "commands/tasks.h"

namespace ruvo::commands {

void clear_cef_cache(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
