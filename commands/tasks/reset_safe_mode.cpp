/*
 * Resets safe mode in the saved game folder and reports what was reset; without a saved folder
 * nothing is touched.
 */
#include <fmt/format.h>

#include "commands/helpers.h"
#include "commands/records.h"
#include "commands/repair.h"
#include "commands/tasks.h"
#include "game/game.h"
#include "log/log.h"

namespace ruvo::commands {

std::expected<client::SafeModeReset, std::string> reset_safe_mode_blocking() {
  const std::optional<std::string> gta = gta_dir(load_state());
  if (!gta) return std::unexpected(std::string(GTA_DIR_MISSING));
  // Whether the game runs is asked right at the call, so the reset decides on a fresh answer.
  auto reset = client::reset_safe_mode(*gta, game::is_gta_running());
  if (!reset) return std::unexpected(reset.error());
  // Reached only on success; a failed reset goes back to the task unlogged here.
  log::log(fmt::format("safe mode reset: {} guard files, boot_state {}", reset->files, reset->boot));
  return *reset;
}

void reset_safe_mode(Task& task) {
  task.finish(task.blocking([] { return reset_safe_mode_blocking(); }),
              [](const client::SafeModeReset& reset) { return safe_mode_reset_response(reset); });
}

}  // namespace ruvo::commands
