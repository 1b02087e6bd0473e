/*
 * Checks for an update to the saved GTA folder and stores the version, manifest and plan in the
 * shared context, where apply_update picks up the plan and version. The reply carries only counts.
 */
#include "commands/helpers.h"
#include "commands/main_jobs.h"
#include "commands/tasks.h"

namespace ruvo::commands {

void check_update(Task& task) {
  const bool full = task.flag("full");
  Ctx& ctx = task.ctx();
  const auto gta = gta_dir(load_state());
  if (!gta) return task.fail(GTA_DIR_MISSING);
  auto work_lock = ctx.work_lock;
  auto checked = task.blocking([gta = *gta, full, work_lock] { return check_update_blocking(gta, full, work_lock); });
  if (!checked) return task.fail(checked.error());
  // Each slot on its own, in this order; an earlier plan survives any failure above.
  if (auto set = ctx.plan_version.set(checked->manifest.version); !set) return task.fail(set.error());
  if (auto set = ctx.manifest.set(checked->manifest); !set) return task.fail(set.error());
  // Counted before the next step moves the plan out of the result, after which it could no longer
  // be read.
  const UpdateCounts counts = count_plan(checked->plan);
  if (auto set = ctx.plan.set(std::move(checked->plan)); !set) return task.fail(set.error());
  task.resolve_json(update_counts_response(counts));
}

}  // namespace ruvo::commands
