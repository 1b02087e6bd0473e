#include <fmt/format.h>

#include "commands/helpers.h"
#include "commands/repair.h"
#include "commands/tasks.h"
#include "game/game.h"
#include "log/log.h"
#include "os/fs.h"

namespace ruvo::commands {

std::expected<void, std::string> clear_compat_blocking() {
  const std::optional<std::string> gta = gta_dir(load_state());
  if (!gta) return std::unexpected(std::string(GTA_DIR_MISSING));
  return game::clear_compat_layers(os::fs::join(*gta, "gta_sa.exe"));
}

void clear_compat(Task& task) {
  bool job_failed = false;
  auto outcome = task.blocking([&job_failed] {
    auto cleared = clear_compat_blocking();
    job_failed = !cleared.has_value();
    return cleared;
  });
  // Only the job's own failure is logged, not a job that could not run or threw.
  if (!outcome && job_failed) log::log(fmt::format("clear compat failed: {}", outcome.error()));
  task.finish(outcome);
}

}  // namespace ruvo::commands
