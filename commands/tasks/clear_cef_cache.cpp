/*
 * Empties the CEF cache under the GTA user folder and then under the local app data folder,
 * answering with the number of removed entries. The user folder is required; a missing local app
 * data folder just ends the loop. An error in the second folder fails the call although the first
 * has already been cleared.
 */
#include <fmt/format.h>

#include "client/boot_state.h"
#include "client/cef_cache.h"
#include "commands/helpers.h"
#include "commands/repair.h"
#include "commands/tasks.h"

namespace ruvo::commands {

std::expected<std::uint32_t, std::string> clear_cef_cache_blocking() {
  const std::optional<std::string> user_files = gta_user_dir();
  if (!user_files) return std::unexpected(std::string(USER_DIR_MISSING));
  std::uint64_t count = 0;
  for (const std::optional<std::string>& base : {user_files, client::local_app_data()}) {
    if (!base) break;
    auto removed = client::clear_cef_cache(*base);
    if (!removed) return std::unexpected(fmt::format("캐시를 비우지 못했습니다: {}", removed.error().text()));
    count += *removed;
  }
  // The answer is a 32-bit count; more entries than that still read as "cleared".
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, UINT32_MAX));
}

void clear_cef_cache(Task& task) {
  task.finish(task.blocking([] { return clear_cef_cache_blocking(); }),
              [](std::uint32_t count) { return std::to_string(count); });
}

}  // namespace ruvo::commands
