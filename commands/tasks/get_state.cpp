#include "commands/helpers.h"
#include "commands/main_jobs.h"
#include "commands/tasks.h"

namespace ruvo::commands {

void get_state(Task& task) {
  Ctx& ctx = task.ctx();
  // Without a thread for the probe the report still goes on; the probe is only a fact-finder.
  if (!ctx.client_probe_started.exchange(true)) (void)start_client_probe(ctx);
  const auto plan = ctx.plan.get();
  if (!plan) return task.fail(plan.error());
  const bool needs_update = plan->has_value() && !(*plan)->empty();
  const auto manifest = ctx.manifest.get();
  if (!manifest) return task.fail(manifest.error());
  ManifestPaths paths;
  if (*manifest) paths = install::manifest_path_set((*manifest)->files);
  task.finish(task.blocking([needs_update, paths] { return get_state_blocking(needs_update, paths); }),
              state_report_response);
}

}  // namespace ruvo::commands
