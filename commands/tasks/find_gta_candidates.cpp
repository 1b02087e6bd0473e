/*
 * Searches for possible GTA folders in a blocking job and answers with the list as a response
 * text.
 */
#include "commands/main_jobs.h"
#include "commands/tasks.h"

namespace ruvo::commands {

void find_gta_candidates(Task& task) {
  task.finish(task.blocking([] { return find_gta_candidates_blocking(); }),
              [](const std::vector<gamedir::GtaCandidate>& found) { return candidates_response(found); });
}

}  // namespace ruvo::commands
