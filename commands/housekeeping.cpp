#include <fmt/format.h>

#include "client/boot_state.h"
#include "client/cef_cache.h"
#include "commands/helpers.h"
#include "commands/main_jobs.h"
#include "log/log.h"

namespace ruvo::commands {

void cleanup_old_cef_cache() {
  const std::optional<std::string> user_files = gta_user_dir();
  const std::optional<std::string> local = client::local_app_data();
  if (!user_files || !local) return;
  const auto cleaned = client::clean_old_cef_cache(*user_files, *local);
  if (!cleaned) {
    log::log("[cleanup] old Documents RUVO\\cef cache folders: skipped: " + cleaned.error().text());
    return;
  }
  if (cleaned->entries == 0) return;
  log::log(
      fmt::format("[cleanup] old Documents RUVO\\cef cache folders: {} entries, {} bytes freed",
                  cleaned->entries, cleaned->bytes));
}

}  // namespace ruvo::commands
