/*
 * Brings files that Windows redirected to the VirtualStore back into the GTA folder. The job lists
 * the mirror, picks the files the GTA folder lacks, checks their target paths for links, copies
 * them and confirms they arrived. Only then is the whole mirror renamed into a backup folder, so
 * an error before that leaves the mirror where it was. Files already in the GTA folder are not
 * picked for copying, and their mirror copies go to the backup.
 */
#include <fmt/format.h>

#include <charconv>
#include <chrono>

#include "client/boot_state.h"
#include "client/links.h"
#include "commands/helpers.h"
#include "commands/records.h"
#include "commands/repair.h"
#include "commands/tasks.h"
#include "game/game.h"
#include "guard/guard.h"
#include "log/log.h"
#include "os/fs.h"
#include "util/util.h"

namespace ruvo::commands {

namespace fs = os::fs;

namespace {

constexpr std::size_t LISTING_LIMIT = 100'000;
constexpr unsigned BACKUP_SUFFIX_LIMIT = 1000;

std::size_t listing_limit() {
#ifdef RUVO_TEST_HOOKS
  // Tests show what the limit does on a handful of files instead of a hundred thousand.
  if (auto hook = util::env_var("RUVO_TEST_VIRTUALSTORE_LISTING_LIMIT")) {
    std::size_t limit = 0;
    const auto end = hook->data() + hook->size();
    // The value counts only if the whole text is a number above zero: "12" is taken, while "12x",
    // "0" and an overflowing number fall back to the normal limit.
    if (auto [at, ec] = std::from_chars(hook->data(), end, limit); ec == std::errc() && at == end && limit > 0)
      return limit;
  }
#endif
  return LISTING_LIMIT;
}

// Any failure to read the metadata counts as missing, not just an absent file.
bool missing_in(std::string_view gta, std::string_view rel) { return !fs::metadata(fs::join(gta, rel)).has_value(); }

std::uint64_t unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count()));
}

}  // namespace

std::expected<std::string, std::string> fix_virtualstore_blocking() {
  const std::optional<std::string> gta = gta_dir(load_state());
  if (!gta) return std::unexpected(std::string(GTA_DIR_MISSING));
  const std::optional<std::string> local = client::local_app_data();
  if (!local) return std::unexpected(std::string("LOCALAPPDATA 폴더를 찾지 못했습니다."));
  const std::optional<std::string> mirror = guard::virtualstore_mirror_path(*gta, *local);
  // No mirror is reported as an error whose text says there is nothing to tidy up.
  if (!mirror || !fs::is_dir(*mirror)) {
    return std::unexpected(std::string("가상 저장소에 GTA 파일이 없습니다. 정리할 것이 없습니다."));
  }

  const std::vector<std::string> listing = guard::list_files_limited(*mirror, listing_limit());
  std::vector<std::string> missing;
  for (const std::string& rel : listing) {
    // A link in the mirror is never copied through: it stays in the backup.
    const auto self = fs::symlink_metadata(fs::join(*mirror, rel));
    if (self && self->is_reparse_point) continue;
    if (missing_in(*gta, rel)) missing.push_back(rel);
  }
  log::log(fmt::format("[virtualstore] fix: {} files, {} missing in the GTA folder", listing.size(), missing.size()));

  // A copy behind a link would land outside the GTA folder: nothing is copied or moved then.
  for (const std::string& rel : missing) {
    if (auto checked = client::ensure_no_links(*gta, rel); !checked) {
      const std::string text = checked.error().text();
      auto link = client::link_in_way_message(text, *gta, client::LinkPlace::GtaFolder);
      return std::unexpected(link ? std::move(*link) : text);
    }
  }
  if (!missing.empty()) {
    if (is_folder_writable(*gta)) {
      for (const std::string& rel : missing) {
        const std::string target = fs::join(*gta, rel);
        // The listing holds relative paths that may include subfolders, and a copy does not create
        // the folders above its target.
        if (auto made = fs::create_dir_all(fs::parent(target)); !made) {
          return std::unexpected(fmt::format("폴더를 만들지 못했습니다 ({}).", made.error().text()));
        }
        if (auto copied = fs::copy_file(fs::join(*mirror, rel), target); !copied) {
          return std::unexpected(fmt::format("{} 를 GTA 폴더로 복사하지 못했습니다 ({}).", rel, copied.error().text()));
        }
      }
    } else if (auto copied = game::elevated_robocopy(*mirror, *gta); !copied) {
      return std::unexpected(copied.error());
    }
    // Both ways of copying are judged by what is now on disk, not by their return values alone.
    // One file still missing stops the repair before the mirror is moved, and the reply names the
    // first such file and how many there are.
    std::vector<std::string> still;
    for (const std::string& rel : missing)
      if (missing_in(*gta, rel)) still.push_back(rel);
    if (!still.empty()) {
      return std::unexpected(fmt::format(
          "파일 {}개를 GTA 폴더로 옮기지 못했습니다 ({} 등). GTA 폴더를 C:\\Games 로 옮기세요.", still.size(), still.front()));
    }
  }

  const std::string backup_root = fs::join(fs::join(*local, "RUVO"), "virtualstore-backup");
  if (auto made = fs::create_dir_all(backup_root); !made) return std::unexpected(made.error().text());
  // Named by the second; a repair in the same second as an earlier one takes the next free
  // suffix. A folder rename never replaces anything, so a name taken meanwhile is refused.
  const std::string stamp = std::to_string(unix_seconds());
  std::string backup;
  // With stamp 1700000000 the names tried are 1700000000, then 1700000000-1, up to
  // 1700000000-1000. Only "already exists" moves on to the next suffix; another error, such as a
  // file in use, ends the repair at once.
  for (unsigned n = 0;; ++n) {
    backup = fs::join(backup_root, n == 0 ? stamp : fmt::format("{}-{}", stamp, n));
    auto moved = fs::rename(*mirror, backup);
    if (moved) break;
    if (moved.error().code != os::win::kAlreadyExists || n == BACKUP_SUFFIX_LIMIT) {
      return std::unexpected(
          fmt::format("가상 저장소 사본을 옮기지 못했습니다 ({}). 게임을 끄고 다시 누르세요.",
                      moved.error().text()));
    }
  }
  log::log(fmt::format("[virtualstore] moved the copy to {}", backup));
  return fmt::format(
      "가상 저장소 파일 {}개를 정리했습니다. GTA 폴더에 없던 {}개는 GTA 폴더로 복사했고, 원래 사본은 지우지 않고 따로 "
      "보관했습니다.",
      listing.size(), missing.size());
}

void fix_virtualstore(Task& task) {
  task.finish(task.blocking([] { return fix_virtualstore_blocking(); }),
              [](const std::string& text) { return compact(nlohmann::ordered_json(text)); });
}

}  // namespace ruvo::commands
