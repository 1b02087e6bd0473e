/*
 * Picks, checks and saves the GTA folder, and saves the player's name. Both folder jobs go through
 * validate_and_save_gta_dir, which stores nothing unless the path length, gta_sa.exe and the write
 * probe have all passed. The folder and the name are written through update_state, whose error
 * text goes back unchanged.
 */
#include <fmt/format.h>

#include "install/apply.h"
#include "commands/main_jobs.h"
#include "config/config.h"
#include "game/game.h"
#include "log/log.h"
#include "os/fs.h"
#include "os/shell.h"
#include "util/util.h"

namespace ruvo::commands {

namespace fs = os::fs;

namespace {

constexpr std::string_view NO_EXE_TEXT =
    "이 폴더에 gta_sa.exe가 없습니다. gta_sa.exe 가 들어 있는 폴더를 고르세요.";
constexpr std::string_view NOT_WRITABLE_TEXT =
    "이 폴더에 쓸 수 없습니다. 쓰기 가능한 폴더(예 C:\\Games\\GTA San Andreas)로 옮기거나 접속기를 관리자 권한으로 "
    "실행하세요.";
constexpr std::string_view TOO_LONG_TEXT =
    "GTA 폴더 경로가 너무 깁니다. GTA 폴더를 C:\\Games\\GTA San Andreas 처럼 짧은 경로로 옮긴 뒤 다시 고르세요.";

// Two error kinds carry a readable text of their own; the others fall back to the debug form. The
// result goes to the log only, since the player gets NOT_WRITABLE_TEXT.
std::string install_error_text(const install::InstallError& error) {
  if (const auto* e = std::get_if<install::InstallError::NotWritable>(&error.value)) return e->text;
  if (const auto* e = std::get_if<install::InstallError::Io>(&error.value)) return e->text;
  return install::debug_string(error);
}

}  // namespace

std::optional<std::string> choose_gta_dir_pick() { return os::shell::pick_folder(FOLDER_DIALOG_TITLE); }

std::expected<std::string, std::string> validate_and_save_gta_dir(std::string_view folder) {
  // First: on Windows every look into such a folder fails with a path error, which would
  // read as a missing gta_sa.exe; the game start would fail after the registry was written.
  if (game::gta_dir_too_long(folder)) return std::unexpected(std::string(TOO_LONG_TEXT));
  // A folder named gta_sa.exe does not count.
  const auto exe = fs::metadata(fs::join(folder, game::GTA_EXE));
  // A metadata error of any kind ends here as well, so a file that cannot be looked at gives the
  // same text as a missing one.
  if (!exe || !exe->is_file) return std::unexpected(std::string(NO_EXE_TEXT));
  if (auto probe = install::write_probe(folder); !probe) {
    log::log(fmt::format("choose gta dir: write probe failed: {}", install_error_text(probe.error())));
    return std::unexpected(std::string(NOT_WRITABLE_TEXT));
  }
  // The same valid UTF-8 string goes into the state and back to the caller, so the two agree.
  const std::string text = util::to_valid_utf8(folder);
  if (auto saved = update_state([&](Saved& s) { s.gta_dir = text; }); !saved) {
    return std::unexpected(saved.error());
  }
  return text;
}

std::expected<std::string, std::string> choose_gta_dir_blocking(std::string_view folder) {
  return validate_and_save_gta_dir(folder);
}

std::expected<std::string, std::string> use_gta_dir_blocking(std::string_view folder) {
  return validate_and_save_gta_dir(folder);
}

std::vector<gamedir::GtaCandidate> find_gta_candidates_blocking() { return gamedir::find_gta_candidates(); }

// The name is stored as it comes; the nickname rule is not tested here.
std::expected<void, std::string> set_name_blocking(std::string_view name) {
  return update_state([&](Saved& s) { s.name = std::string(name); });
}

}  // namespace ruvo::commands
