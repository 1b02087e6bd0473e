/*
 * Saves the chosen GTA folder and then empties the held plan before resolving; a failed save
 * leaves that plan untouched.
 */
#include "commands/main_jobs.h"
#include "commands/tasks.h"

namespace ruvo::commands {

void use_gta_dir(Task& task) {
  const auto saved = task.blocking([folder = task.text("path")] { return use_gta_dir_blocking(folder); });
  if (!saved) return task.fail(saved.error());
  if (auto cleared = task.ctx().plan.set(std::nullopt); !cleared) return task.fail(cleared.error());
  task.resolve(nlohmann::ordered_json(*saved));
}

}  // namespace ruvo::commands
