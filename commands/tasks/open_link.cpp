/*
 * Opens a stored link picked by its kind: the request names only the kind, and one without a link
 * fails before any blocking work.
 */
#include "commands/main_jobs.h"
#include "commands/tasks.h"

namespace ruvo::commands {

void open_link(Task& task) {
  const std::string kind = task.text("kind");
  const auto links = task.ctx().links.get();
  if (!links) return task.fail(links.error());
  const auto url = link_for_kind(*links, kind);
  if (!url) return task.fail(NO_LINK_TEXT);
  task.finish(task.blocking([url = *url] { return open_link_blocking(url); }));
}

}  // namespace ruvo::commands
