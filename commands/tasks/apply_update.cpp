/*
 * Installs the plan an earlier update check left in the shared context. The version is recorded in
 * the saved state only after the install succeeds, and the plan is emptied last, so a failure on
 * the way leaves the plan in place.
 */
#include "commands/helpers.h"
#include "commands/main_jobs.h"
#include "commands/tasks.h"

namespace ruvo::commands {

namespace {

// Stands in when the task has no app, since the job dereferences its sink; each event is dropped
// and reported as not sent.
class NoUpdateEvents final : public events::EventSink {
 public:
  bool emit(std::string_view, nlohmann::ordered_json) override { return false; }
};

}  // namespace

void apply_update(Task& task) {
  Ctx& ctx = task.ctx();
  const auto gta = gta_dir(load_state());
  if (!gta) return task.fail(GTA_DIR_MISSING);
  const auto plan = ctx.plan.get();
  if (!plan) return task.fail(plan.error());
  if (!*plan) return task.fail(NO_PLAN_TEXT);
  auto work_lock = ctx.work_lock;
  App app = task.app() ? task.app() : std::make_shared<NoUpdateEvents>();
  const auto applied = task.blocking([gta = *gta, app, work_lock, plan = **plan] {
    return apply_update_blocking(gta, *app, work_lock, plan);
  });
  if (!applied) return task.fail(applied.error());
  const auto version = ctx.plan_version.get();
  if (!version) return task.fail(version.error());
  auto saved = update_state([&](Saved& s) {
    // Without a stored version the previously recorded one stays.
    if (*version) s.manifest_version = **version;
  });
  if (!saved) return task.fail(saved.error());
  // Installed and recorded: no pending update, and another apply runs an empty plan.
  if (auto set = ctx.plan.set(install::InstallPlan{}); !set) return task.fail(set.error());
  task.resolve_null();
}

}  // namespace ruvo::commands
