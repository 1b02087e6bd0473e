#include "commands/main_jobs.h"
#include "commands/tasks.h"

namespace ruvo::commands {

void choose_gta_dir(Task& task) {
  const auto picked = task.blocking([] { return choose_gta_dir_pick(); });
  if (!picked) return task.fail(picked.error());
  if (!*picked) return task.fail("cancelled");
  const auto saved = task.blocking([folder = **picked] { return choose_gta_dir_blocking(folder); });
  if (!saved) return task.fail(saved.error());
  // A plan made for the previous folder must not be installed into this one.
  if (auto cleared = task.ctx().plan.set(std::nullopt); !cleared) return task.fail(cleared.error());
  task.resolve(nlohmann::ordered_json(*saved));
}

}  // namespace ruvo::commands
