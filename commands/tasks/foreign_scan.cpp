/*
 * Lists foreign items in the game folder by comparing it with digests taken from the manifest. A
 * manifest failure ends the task before any blocking work starts; a missing game folder is
 * reported from inside it. No work lock is taken here.
 */
#include "commands/helpers.h"
#include "commands/records.h"
#include "commands/repair.h"
#include "commands/tasks.h"

namespace ruvo::commands {

std::expected<std::vector<foreign::ForeignItem>, std::string> foreign_scan_blocking(const foreign::DigestMap& digests) {
  const std::optional<std::string> gta = gta_dir(load_state());
  if (!gta) return std::unexpected(std::string(GTA_DIR_MISSING));
  return foreign::scan_foreign_mods(*gta, digests);
}

void foreign_scan(Task& task) {
  auto digests = ctx_manifest_path_set(task.ctx().manifest);
  if (!digests) return task.fail(digests.error());
  task.finish(task.blocking([digests = std::move(*digests)] { return foreign_scan_blocking(digests); }),
              [](const std::vector<foreign::ForeignItem>& items) { return foreign_items_response(items); });
}

}  // namespace ruvo::commands
