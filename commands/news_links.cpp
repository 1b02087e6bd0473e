/*
 * Fetches the news, turns it into JSON text, picks one of its links by kind and opens addresses
 * through the shell.
 */
#include "commands/main_jobs.h"
#include "os/shell.h"

namespace ruvo::commands {

std::optional<news::News> get_news_blocking() { return news::fetch_news(); }

std::string news_response(const std::optional<news::News>& news) {
  if (!news) return "null";
  return compact(news::news_to_json(*news));
}

std::optional<std::string> link_for_kind(const news::Links& links, std::string_view kind) {
  // Stays null for a kind outside the four names, so the test below must check the pointer before
  // it looks at the optional.
  const std::optional<std::string>* link = nullptr;
  if (kind == "discord") link = &links.discord;
  if (kind == "home") link = &links.home;
  if (kind == "rules") link = &links.rules;
  if (kind == "forum") link = &links.forum;
  // Every address is checked again, also one that came through the news check.
  if (link == nullptr || !link->has_value() || !news::allowed_link(**link)) return std::nullopt;
  return **link;
}

std::expected<void, std::string> open_link_blocking(std::string_view url) { return os::shell::open_url(url); }

}  // namespace ruvo::commands
