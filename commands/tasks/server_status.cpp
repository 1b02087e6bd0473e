/*
 * Fetches the server status as blocking work and answers through server_status_response.
 */
#include "commands/main_jobs.h"
#include "commands/tasks.h"

namespace ruvo::commands {

void server_status(Task& task) {
  task.finish(task.blocking([] { return server_status_blocking(); }), server_status_response);
}

}  // namespace ruvo::commands
