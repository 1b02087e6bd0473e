/*
 * Packs the crash log, client logs, settings, boot state and a crash dump into one zip on the
 * desktop and answers with its file name. The GTA, user and desktop folders are resolved first,
 * and the first one missing ends the job with its own text, before an archive is written.
 */
#include <fmt/format.h>

#include <chrono>

#include "client/boot_state.h"
#include "client/cef_cache.h"
#include "client/known_folders.h"
#include "client/links.h"
#include "client/log_archive.h"
#include "commands/crash_report.h"
#include "commands/helpers.h"
#include "commands/tasks.h"
#include "log/log.h"
#include "os/fs.h"
#include "util/util.h"

namespace ruvo::commands {

namespace {

constexpr std::string_view DESKTOP_MISSING = "바탕화면 폴더를 찾을 수 없습니다.";
constexpr std::string_view BUNDLE_FAILED = "기록 파일이 없거나 묶지 못했습니다: {}";

// A clock set before 1970 gives a negative count, which becomes 0 instead of wrapping to a huge
// unsigned number.
std::uint64_t bundle_unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

// The known folder wins if it exists on disk. Otherwise Desktop under OneDrive is tried before
// Desktop under the home folder, and the first existing one is returned. With neither USERPROFILE
// nor HOME set the search ends early, even if OneDrive is set.
std::optional<std::string> desktop_dir() {
  if (std::optional<std::string> known = client::desktop_folder(); known && os::fs::is_dir(*known)) return known;
  std::optional<std::string> base = util::env_var("USERPROFILE");
  if (!base) base = util::env_var("HOME");
  if (!base) return std::nullopt;
  std::vector<std::string> candidates;
  if (const std::optional<std::string> onedrive = util::env_var("OneDrive")) {
    candidates.push_back(os::fs::join(*onedrive, "Desktop"));
  }
  candidates.push_back(os::fs::join(*base, "Desktop"));
  for (std::string& candidate : candidates) {
    if (os::fs::is_dir(candidate)) return std::move(candidate);
  }
  return std::nullopt;
}

std::expected<std::string, std::string> bundle_crash_logs_blocking() {
  const std::optional<std::string> gta = gta_dir(load_state());
  if (!gta) return std::unexpected(std::string(GTA_DIR_MISSING));
  const std::optional<std::string> user_dir = gta_user_dir();
  if (!user_dir) return std::unexpected(std::string(USER_DIR_MISSING));
  const std::optional<std::string> desktop = desktop_dir();
  if (!desktop) return std::unexpected(std::string(DESKTOP_MISSING));

  const std::string archive =
      os::fs::join(*desktop, fmt::format("{}{}.zip", CRASH_BUNDLE_PREFIX, bundle_unix_seconds()));
  const std::string logs = os::fs::join(*gta, {"RUVO", "logs"});
  // Each pair is the source path and its name inside the zip. The fixed names keep the archive
  // layout the same even when the CEF log or the dump has another name on disk.
  const std::vector<client::LogFile> files = {
      {crash_log_path(*gta), "ruvo_crash.log"},
      {os::fs::join(*user_dir, {"RUVO", "cef", "client.log"}), "client.log"},
      {client::cef_debug_log_path(*user_dir).value_or(os::fs::join(*user_dir, {"RUVO", "cef", "debug.log"})), "cef_debug.log"},
      {os::fs::join(*user_dir, "gta_sa.set"), "gta_sa.set"},
      {client::boot_state_path(*gta), "boot_state.json"},
      {list_crash_dumps(logs).value_or(std::string()), "ruvo_crash.dmp"},
  };
  if (auto packed = client::zip_logs_to_file(files, archive); !packed) {
    const std::string text = packed.error().text();
    // When the failure comes from a link in the way, that message takes the place of the raw error
    // text in the reply.
    const auto link = client::link_in_way_message(text, *desktop, client::LinkPlace::Desktop);
    return std::unexpected(fmt::format(fmt::runtime(BUNDLE_FAILED), link ? *link : text));
  }
  log::log(fmt::format("crash bundle: {}", archive));
  return util::to_valid_utf8(os::fs::file_name(archive));
}

void bundle_crash_logs(Task& task) {
  auto name = task.blocking([] { return bundle_crash_logs_blocking(); });
  // The file name is sent as a quoted JSON string; the replace handler substitutes invalid UTF-8,
  // where the default handler would throw.
  task.finish(name, [](const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  });
}

}  // namespace ruvo::commands
