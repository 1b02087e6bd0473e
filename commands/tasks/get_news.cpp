#include "commands/tasks.h"

namespace ruvo::commands {

void get_news(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
