#include "commands/tasks.h"

namespace ruvo::commands {

void set_hd_textures(Task& task) { task.not_available(); }

}  // namespace ruvo::commands
