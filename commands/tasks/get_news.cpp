#include "commands/main_jobs.h"
#include "commands/tasks.h"

namespace ruvo::commands {

void get_news(Task& task) {
  const auto news = task.blocking([] { return get_news_blocking(); });
  if (!news) return task.fail(news.error());
  // No feed forgets the links of an earlier one.
  news::Links links = *news ? (*news)->links : news::Links{};
  if (auto stored = task.ctx().links.set(std::move(links)); !stored) return task.fail(stored.error());
  task.resolve_json(news_response(*news));
}

}  // namespace ruvo::commands
