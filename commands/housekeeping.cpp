/*
 * Clears away what earlier runs left on the disk: old browser cache folders and temporary copies.
 * For the copies, leftover_temp_files only gathers paths, and remove_leftover_temp_files deletes
 * what it is given. Neither cleanup reports an error to its caller; failures end in the log and a
 * folder that is not found is passed over. The sweep takes no lock and cannot tell a copy still
 * being written from an abandoned one, so it belongs at a time when nothing writes them.
 */
#include <fmt/format.h>

#include <string>
#include <vector>

#include "client/boot_state.h"
#include "client/cef_cache.h"
#include "client/links.h"
#include "commands/crash_report.h"
#include "commands/helpers.h"
#include "commands/main_jobs.h"
#include "commands/repair.h"
#include "install/hd_textures.h"
#include "install/store.h"
#include "log/log.h"
#include "os/fs.h"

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
  // With nothing freed, the log stays silent.
  if (cleaned->entries == 0) return;
  log::log(
      fmt::format("[cleanup] old Documents RUVO\\cef cache folders: {} entries, {} bytes freed",
                  cleaned->entries, cleaned->bytes));
}

namespace {

// "RUVO-crash-<digits>.zip.tmp": a crash bundle's temporary copy, the only files of ours on
// the Desktop.
bool is_bundle_leftover(std::string_view name) {
  constexpr std::string_view head = CRASH_BUNDLE_PREFIX;
  constexpr std::string_view tail = ".zip.tmp";
  // At least one character must stand between head and tail. "RUVO-crash-.zip.tmp" has 11 + 8 = 19
  // characters and is refused here, as the digit loop would accept an empty run;
  // "RUVO-crash-7.zip.tmp" has 20 and goes on. The check also keeps the length given to substr
  // from wrapping below zero.
  if (name.size() <= head.size() + tail.size() || !name.starts_with(head) || !name.ends_with(tail))
    return false;
  for (const char c : name.substr(head.size(), name.size() - head.size() - tail.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::vector<std::string> leftover_temp_files() {
  std::vector<std::string> found;
  const auto add_if_file = [&found](std::string path) {
    // Looks at the entry itself and not at a link's target, so a link bearing a temporary copy's
    // name is left out.
    auto meta = os::fs::symlink_metadata(path);
    if (meta && meta->is_file && !meta->is_reparse_point) found.push_back(std::move(path));
  };
  if (auto state = state_path()) add_if_file(*state + ".tmp");
  if (auto move = move_record_path()) add_if_file(*move + ".tmp");
  if (auto gta = gta_dir(load_state())) {
    for (const std::string_view rel :
         {install::INSTALLED_TMP_REL_PATH, install::PATCHES_JSON_TMP_REL_PATH}) {
      // A link on the way (RUVO, its config folder) would make the sweep delete a file
      // outside the GTA folder.
      if (auto checked = client::ensure_no_links(*gta, os::fs::parent(rel)); !checked) {
        log::log(
            fmt::format("[cleanup] leftover {}: not removed: {}", rel, checked.error().text()));
        // Gives up this path only; the remaining ones are still examined.
        continue;
      }
      add_if_file(os::fs::join(*gta, rel));
    }
  }
  if (auto desktop = desktop_dir()) {
    if (auto entries = os::fs::read_dir(*desktop, os::fs::Unreadable::Skip)) {
      for (const auto& entry : *entries) {
        if (entry.metadata.is_file && !entry.metadata.is_reparse_point &&
            is_bundle_leftover(entry.name))
          found.push_back(os::fs::join(*desktop, entry.name));
      }
    }
  }
  return found;
}

void remove_leftover_temp_files() {
  for (const std::string& path : leftover_temp_files()) {
    // A file that cannot be removed is logged and the loop goes on, so one failure does not keep
    // the others.
    if (auto removed = os::fs::remove_file(path); !removed) {
      log::log("[cleanup] leftover " + path + ": not removed: " + removed.error().text());
    } else {
      log::log("[cleanup] leftover " + path + " removed");
    }
  }
}

}  // namespace ruvo::commands
