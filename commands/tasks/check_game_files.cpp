#include "commands/tasks.h"

namespace ruvo::commands {

void check_game_files(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
