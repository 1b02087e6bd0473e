/*
 * Reads both settings from the task first, then passes copies of them into the blocking job.
 */
#include "commands/main_jobs.h"
#include "commands/tasks.h"

namespace ruvo::commands {

void set_screen(Task& task) {
  const bool fullscreen = task.flag("fullscreen");
  const std::uint32_t fps = task.u32("fpsLimit");
  task.finish(task.blocking([fullscreen, fps] { return set_screen_blocking(fullscreen, fps); }));
}

}  // namespace ruvo::commands
