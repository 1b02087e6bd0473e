/*
 * Adds the answered crash's key to the shared list that crash_check consults, and only then runs
 * the blocking job, so the key stays noted even if that job fails.
 */
#include "commands/crash_report.h"
#include "commands/tasks.h"

namespace ruvo::commands {

void crash_answer(Task& task) {
  Ctx& ctx = task.ctx();
  const std::string ts = task.text("ts");
  const bool send = task.flag("send");
  const bool always = task.flag("always");
  auto noted = ctx.crash_answered.with([&](std::vector<std::string>& answered) { answered.push_back(ts); });
  if (!noted) return task.fail(noted.error());
  auto done = task.blocking(
      [ts, work_lock = ctx.work_lock, send, always] { crash_answer_blocking(ts, work_lock, send, always); });
  task.finish(done);
}

}  // namespace ruvo::commands
