/*
 * Runs the HD texture switch as a task; the GTA folder is looked up inside the blocking job, so a
 * missing folder comes back as that job's error.
 */
#include "commands/helpers.h"
#include "commands/repair.h"
#include "commands/tasks.h"
#include "install/hd_textures.h"

namespace ruvo::commands {

std::expected<void, std::string> set_hd_textures_blocking(bool on) {
  const std::optional<std::string> gta = gta_dir(load_state());
  if (!gta) return std::unexpected(std::string(GTA_DIR_MISSING));
  return install::write_hd_textures(*gta, on);
}

void set_hd_textures(Task& task) {
  const bool on = task.flag("on");
  task.finish(task.blocking([on] { return set_hd_textures_blocking(on); }));
}

}  // namespace ruvo::commands
