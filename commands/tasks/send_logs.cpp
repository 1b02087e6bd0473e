/*
 * Collects the tails of several log and state files plus a fresh system report, scrubs them, zips
 * them in memory and uploads the archive under the saved nickname. Settings are checked first, so
 * a missing game folder or an invalid nickname stops the job before any file is read. Each failure
 * leaves as a text for the player, while a successful upload returns its receipt.
 */
#include <fmt/format.h>

#include <utility>
#include <vector>

#include "client/boot_state.h"
#include "client/cef_cache.h"
#include "client/log_archive.h"
#include "client/samp_cfg.h"
#include "commands/crash_report.h"
#include "commands/helpers.h"
#include "commands/system_probe.h"
#include "commands/tasks.h"
#include "config/config.h"
#include "crash/crash.h"
#include "http/http.h"
#include "log/log.h"
#include "os/fs.h"
#include "util/util.h"

namespace ruvo::commands {

namespace {

// 400 KiB for each log source, counted from the end of the file, where the newest lines are.
constexpr std::size_t FILE_LIMIT = 409'600;
// 2 MiB less 1 KiB (2,097,152 - 1,024), measured on the packed archive. Nine full tails come to
// 3,686,400 bytes before packing, so the per-file limit alone does not keep the archive under
// this.
constexpr std::size_t ARCHIVE_LIMIT = 2'096'128;

constexpr std::string_view NAME_MISSING = "닉네임을 먼저 입력하세요.";
constexpr std::string_view NOTHING_TO_SEND = "보낼 기록 파일이 없습니다.";
constexpr std::string_view PACK_FAILED = "기록을 묶지 못했습니다: {}";
constexpr std::string_view TOO_LARGE = "기록이 너무 커서 보낼 수 없습니다. 바탕화면에 묶어 달라는 버튼을 쓰세요.";
constexpr std::string_view UPDATE_LAUNCHER = "접속기를 최신으로 업데이트하세요.";
constexpr std::string_view SEND_FAILED = "기록을 보내지 못했습니다. 인터넷 연결을 확인하고 잠시 뒤 다시 시도하세요. 계속되면 바탕화면에 묶는 버튼을 쓰세요.";

}  // namespace

std::expected<std::string, std::string> send_logs_blocking() {
  const Saved saved = load_state();
  const std::optional<std::string> gta = gta_dir(saved);
  if (!gta) return std::unexpected(std::string(GTA_DIR_MISSING));
  if (!client::is_valid_nickname(saved.name)) return std::unexpected(std::string(NAME_MISSING));

  // An unset variable becomes an empty string, so sending goes on without it.
  const std::string profile = util::env_var("USERPROFILE").value_or(std::string());
  const std::string user = util::env_var("USERNAME").value_or(std::string());

  // The log sources in archive order; a row without a path is left out.
  const std::optional<std::string> user_dir = gta_user_dir();
  const std::optional<std::string> user_dir_again = gta_user_dir();
  const std::optional<std::string> local = client::local_app_data();
  const std::optional<std::string> launcher_log = config::log_path();
  std::vector<std::pair<std::string, std::optional<std::string>>> sources = {
      {"ruvo_crash.log", crash_log_path(*gta)},
      {"client.log", user_dir ? std::optional(os::fs::join(*user_dir, {"RUVO", "cef", "client.log"})) : std::nullopt},
      {"cef_debug.log",
       client::cef_debug_log_path(user_dir_again ? std::optional<std::string_view>(*user_dir_again) : std::nullopt)},
      {"boot_state.json", client::boot_state_path(*gta)},
      {"launcher.log", launcher_log},
      {"session_stats.json", local ? std::optional(os::fs::join(*local, {"RUVO", "session_stats.json"})) : std::nullopt},
      {"ruvo_asi_refused.log", os::fs::join(*gta, {"RUVO", "logs", "ruvo_asi_refused.log"})},
      {"patches.json", os::fs::join(*gta, {"RUVO", "config", "patches.json"})},
      {"patches_server.json", user_dir ? std::optional(os::fs::join(*user_dir, {"RUVO", "cef", "patches_server.json"})) : std::nullopt},
  };

  std::vector<std::pair<std::string, std::string>> collected;
  for (auto& [name, path] : sources) {
    if (!path) continue;
    // A source that yields no text is skipped, so one absent log does not stop the others.
    std::optional<std::string> text = read_text_tail(*path, FILE_LIMIT);
    if (!text) continue;
    // The name is moved out of its row, so `sources` must not be read again after this loop.
    collected.emplace_back(std::move(name), crash::scrub(*text, profile, user));
  }
  // A fresh description of the PC, never the background probe's, scrubbed like the logs.
  const SystemReport report = probe_system(*gta, documents_dir());
  collected.emplace_back("env.json", crash::scrub(report.serialize_compact(), profile, user));
  if (collected.empty()) return std::unexpected(std::string(NOTHING_TO_SEND));

  auto archive = client::zip_logs_in_memory(collected);
  if (!archive) return std::unexpected(fmt::format(fmt::runtime(PACK_FAILED), archive.error().text()));
  // Checked before the upload, because the archive is moved into that call and no request is spent
  // on one that is too big.
  if (archive->size() > ARCHIVE_LIMIT) return std::unexpected(std::string(TOO_LARGE));

  // Stays empty when the settings hold no manifest version; the logs are still sent.
  const std::string client_version = saved.manifest_version ? std::to_string(*saved.manifest_version) : std::string();
  auto receipt = http::upload_logs(std::move(*archive), saved.name, LAUNCHER_VERSION, client_version);
  if (receipt) return std::move(*receipt);
  const std::string error = receipt.error().text();
  // Every upload error is passed on here before the texts are chosen. The outdated-launcher case
  // then returns its own advice and is not logged as a failed send.
  note_launcher_too_old(error);
  if (is_launcher_too_old(error)) return std::unexpected(std::string(UPDATE_LAUNCHER));
  log::log(fmt::format("send logs failed: {}", error));
  return std::unexpected(std::string(SEND_FAILED));
}

void send_logs(Task& task) {
  auto receipt = task.blocking([] { return send_logs_blocking(); });
  // The receipt goes to the page as a JSON string: text, never markup.
  task.finish(receipt, [](const std::string& text) { return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); });
}

}  // namespace ruvo::commands
