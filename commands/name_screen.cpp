/*
 * Saves the player's screen settings below the GTA user folder and answers the server status as
 * JSON text. The save goes step by step and stops at the first failure, which comes back as a
 * finished Korean sentence; a missing user folder has its own fixed text. The status is queried
 * and turned into text by separate functions.
 */
#include <chrono>

#include <fmt/format.h>

#include "client/boot_state.h"
#include "client/samp_cfg.h"
#include "commands/helpers.h"
#include "commands/main_jobs.h"
#include "config/config.h"
#include "os/fs.h"

namespace ruvo::commands {

namespace fs = os::fs;

namespace {

std::string save_failed(const os::IoError& error) {
  return fmt::format("설정을 저장하지 못했습니다: {}", error.text());
}

}  // namespace

std::expected<void, std::string> set_screen_blocking(bool fullscreen, std::uint32_t fps_limit) {
  const auto user_dir = gta_user_dir();
  if (!user_dir) return std::unexpected(std::string(USER_DIR_MISSING));
  if (auto made = client::ensure_samp_user_folder(*user_dir); !made) return std::unexpected(save_failed(made.error()));
  if (auto written = client::write_fullscreen(fs::join(fs::join(*user_dir, "RUVO"), "cef"), fullscreen); !written) {
    return std::unexpected(save_failed(written.error()));
  }
  // Runs last, so when it fails the fullscreen choice is already on disk and stays there.
  if (auto set = client::set_fps_limit(fs::join(*user_dir, "SAMP"), fps_limit); !set) {
    return std::unexpected(save_failed(set.error()));
  }
  return {};
}

query::ServerStatus server_status_blocking() {
  const auto endpoints = config::endpoints();
  // Without endpoints no query is sent; the caller gets a default-built status and not an error.
  if (!endpoints) return {};
  return query::query_server(endpoints->play_host, endpoints->play_port, std::chrono::seconds(1));
}

std::string server_status_response(const query::ServerStatus& status) { return compact(query::to_json(status)); }

}  // namespace ruvo::commands
