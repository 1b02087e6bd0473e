/*
 * Runs the game file check as a blocking job, handing it the shared work lock and check cache.
 */
#include "commands/main_jobs.h"
#include "commands/tasks.h"

namespace ruvo::commands {

void check_game_files(Task& task) {
  auto work_lock = task.ctx().work_lock;
  auto cache = task.ctx().check_cache;
  task.finish(task.blocking([work_lock, cache] { return check_game_files_blocking(work_lock, cache); }),
              game_check_response);
}

}  // namespace ruvo::commands
