/*
 * Checks the nickname before the blocking job, so an invalid one fails the task without reaching
 * set_name_blocking.
 */
#include "client/samp_cfg.h"
#include "commands/main_jobs.h"
#include "commands/tasks.h"

namespace ruvo::commands {

void set_name(Task& task) {
  const std::string name = task.text("name");
  if (!client::is_valid_nickname(name)) return task.fail(NICKNAME_RULE_TEXT);
  task.finish(task.blocking([name] { return set_name_blocking(name); }));
}

}  // namespace ruvo::commands
