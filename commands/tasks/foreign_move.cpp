/*
 * Moves the given paths out of the game folder into a disabled folder whose name is built from the
 * current time. The task gathers the paths and the manifest's digests first, then hands both to
 * the blocking half, which takes the work lock before it looks up the game folder.
 */
#include <chrono>

#include "commands/helpers.h"
#include "commands/records.h"
#include "commands/repair.h"
#include "commands/tasks.h"

namespace ruvo::commands {

std::expected<foreign::ForeignMoveResult, std::string> foreign_move_blocking(const foreign::DigestMap& digests,
                                                                             const std::shared_ptr<WorkLock>& work_lock,
                                                                             std::span<const std::string> paths) {
  // Held until return, so the folder lookup and the whole move run under one lock.
  auto hold = work_lock->lock();
  if (!hold) return std::unexpected(hold.error());
  const std::optional<std::string> gta = gta_dir(load_state());
  if (!gta) return std::unexpected(std::string(GTA_DIR_MISSING));
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, and casting -1 to unsigned would yield
  // 18446744073709551615; the clamp makes it 0.
  const auto secs = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  return foreign::move_to_disabled(*gta, digests, paths, foreign::stamp_folder_name(static_cast<std::uint64_t>(secs)));
}

void foreign_move(Task& task) {
  std::vector<std::string> paths = task.texts("paths");
  auto digests = ctx_manifest_path_set(task.ctx().manifest);
  if (!digests) return task.fail(digests.error());
  task.finish(task.blocking([digests = std::move(*digests), lock = task.ctx().work_lock, paths = std::move(paths)] {
    return foreign_move_blocking(digests, lock, paths);
  }),
              [](const foreign::ForeignMoveResult& result) { return foreign_move_response(result); });
}

}  // namespace ruvo::commands
