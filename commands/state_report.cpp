/*
 * Gathers the launcher's status into one LauncherStatus record and turns that record into JSON
 * text. get_state_blocking first prepares the SA-MP user folder, and an error there ends the
 * report; it then loads the saved settings and derives the GTA folder from them. Without a GTA
 * folder the checks that need one are skipped and their fields keep their defaults. One write test
 * serves both the folder warnings and the relocation advice, so it has to run before them.
 * state_report_response maps the finished record to JSON. The last logged folder-access state
 * outlives a call and is atomic.
 */
#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "client/boot_state.h"
#include "client/samp_cfg.h"
#include "commands/helpers.h"
#include "commands/main_jobs.h"
#include "config/config.h"
#include "env/env.h"
#include "foreign/foreign.h"
#include "game/game.h"
#include "guard/guard.h"
#include "install/hd_textures.h"
#include "log/log.h"
#include "os/fs.h"
#include "secblock/secblock.h"
#include "util/util.h"

namespace ruvo::commands {

namespace fs = os::fs;

namespace {

constexpr std::string_view ELEVATION_NOTICE =
    "접속기가 관리자 권한으로 실행 중입니다. 관리자 권한 게임은 일부 파일을 못 봐서 튕길 수 있습니다. "
    "접속기 바로가기 속성 > 호환성 탭에서 \"관리자 권한으로 이 프로그램 실행\" 체크를 끄고 접속기를 다시 켜세요.";

// The state the report last logged; 0xFF is no state, so the first call always logs.
std::atomic<std::uint8_t> CFA_LAST_LOGGED{0xFF};

// An absent text becomes JSON null, so its key is still written. A present one goes through
// to_valid_utf8 first, because JSON text has to be valid UTF-8 and a path may not be.
nlohmann::ordered_json optional_valid_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(util::to_valid_utf8(*text)) : nlohmann::ordered_json(nullptr);
}

// Three answers: none when the executable is absent or is not a file, true when its size equals
// the US 1.0 size, false for another size. Only the size is compared, the content is not read.
std::optional<bool> exe_size_ok(const std::string& gta_dir) {
  const auto meta = fs::metadata(fs::join(gta_dir, game::GTA_EXE));
  if (!meta || !meta->is_file) return std::nullopt;
  return meta->size == gamedir::GTA_US_1_0_SIZE;
}

// Without a user folder the default settings come back. The two values are read from separate
// subfolders, RUVO/cef and SAMP.
ScreenSettings read_screen(const std::optional<std::string>& user_dir) {
  if (!user_dir) return {};
  return ScreenSettings{
      .fullscreen = client::read_fullscreen(fs::join(fs::join(*user_dir, "RUVO"), "cef")),
      .fps_limit = client::read_fps_limit(fs::join(*user_dir, "SAMP")),
  };
}

void log_cfa_change(env::CfaState state, const std::optional<std::string>& gta_dir) {
  // The exchange stores the new state and returns the old one in a single atomic step, so when two
  // calls see the same change only one logs it. The first call gets 0xFF back and logs; a second
  // call with the same state gets that state back and returns.
  const auto old = CFA_LAST_LOGGED.exchange(static_cast<std::uint8_t>(state));
  if (old == static_cast<std::uint8_t>(state)) return;
  // The flag is a fixed true here, while get_state_blocking passes whether the state is on, so the
  // logged value does not depend on the current state.
  const bool protected_folder = gta_dir && in_protected_folder(*gta_dir, true);
  log::log(fmt::format("controlled folder access: {} gta_folder_protected={}", env::cfa_name(state),
                       protected_folder));
}

}  // namespace

#ifdef RUVO_TEST_HOOKS
void forget_cfa_logged() { CFA_LAST_LOGGED.store(0xFF); }
#endif

nlohmann::ordered_json to_json(const ScreenSettings& screen) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["fullscreen"] = screen.fullscreen;
  out["fps_limit"] = screen.fps_limit;
  return out;
}

// The last text answers for every class not named above it, so a new location class needs its own
// branch or it gets the desktop and documents wording.
std::string_view relocate_text(std::string_view location_class) {
  if (location_class == "onedrive") {
    return "GTA 폴더가 OneDrive 안에 있습니다. 동기화가 게임 파일을 잠그거나 지워 튕길 수 있습니다.";
  }
  if (location_class == "program_files") {
    return "GTA 폴더가 Program Files 안에 있어 접속기와 게임이 파일을 쓰지 못합니다.";
  }
  if (location_class == "non_ascii") {
    return "GTA 폴더 경로에 한글(영문이 아닌 글자)이 있습니다. 일부 게임 파일과 모드가 이런 경로에서 파일을 못 읽어 "
           "튕기거나 멈출 수 있습니다.";
  }
  return "GTA 폴더가 바탕화면이나 문서 폴더 안에 있습니다. 동기화, 백신 검사, 랜섬웨어 방지 기능이 게임 파일을 잡아 "
         "멈추거나 튕길 수 있습니다.";
}

// An empty text means there is no folder or no regular d3d9.dll in it. "other" says only that the
// file did not pass the DXVK test.
std::string d3d9_kind(const std::optional<std::string>& gta_dir) {
  if (!gta_dir) return "";
  const std::string path = fs::join(*gta_dir, "d3d9.dll");
  // Only a regular file counts; a link of that name is not looked through.
  const auto meta = fs::symlink_metadata(path);
  if (!meta || !meta->is_file || meta->is_reparse_point) return "";
  return foreign::is_dxvk_d3d9(path) ? "dxvk" : "other";
}

std::expected<void, std::string> prepare_samp_user_dir() {
  const auto user_dir = gta_user_dir();
  if (!user_dir) return std::unexpected(std::string(USER_DIR_MISSING));
  if (auto made = client::ensure_samp_user_folder(*user_dir); !made) {
    return std::unexpected(fmt::format("SA-MP 사용자 폴더를 준비하지 못했습니다: {}", made.error().text()));
  }
  return {};
}

std::expected<LauncherStatus, std::string> get_state_blocking(bool needs_update,
                                                              const ManifestPaths& manifest_paths) {
  if (auto prepared = prepare_samp_user_dir(); !prepared) return std::unexpected(prepared.error());

  const Saved saved = load_state();
  const std::optional<std::string> gta = gta_dir(saved);
  LauncherStatus out;
  out.name = saved.name;
  out.manifest_version = saved.manifest_version;

  if (const auto endpoints = config::endpoints()) {
    out.status = query::query_server(endpoints->play_host, endpoints->play_port, std::chrono::seconds(1));
  }
  if (gta) out.gta_exe_ok = exe_size_ok(*gta);
  out.screen = read_screen(gta_user_dir());

  if (gta) {
    const client::BootStateSummary boot = client::read_boot_state_summary(*gta);
    out.safe_level = boot.safe_level;
    // Both conditions are needed: stage "cef_init" with one early crash sets the hint, the same
    // stage with none does not.
    out.cef_hint = boot.stage == "cef_init" && boot.early_crashes != 0;
    const auto user_dir = gta_user_dir();
    out.security_block = secblock::detect_code_integrity_block(
        *gta, user_dir ? std::optional<std::string_view>(*user_dir) : std::nullopt);
    out.onedrive = secblock::is_onedrive_path(*gta);
    out.gfx_skipped = client::has_gfx_skip_markers(*gta);
  }

  // Read once and used twice, so the log line and the folder warnings of one report speak of the
  // same state.
  const env::CfaState cfa = env::controlled_folder_access();
  log_cfa_change(cfa, gta);

  if (gta) {
    const bool writable = is_folder_writable(*gta);
    out.notices = gamedir::folder_warnings(util::to_valid_utf8(*gta),
                                           in_protected_folder(*gta, cfa == env::CfaState::on), writable);
    // The move would take the player's own files along: the player is told to move the
    // game files instead.
    if (is_player_folder(*gta)) {
      out.notices.push_back(std::string(PLAYER_FOLDER_TEXT));
    } else if (const auto location = location_class(*gta, writable)) {
      out.relocate = std::string(relocate_text(*location));
    }
  }
  // An unknown shell state counts as not elevated: launcher elevated with shell false or unknown
  // gives the notice, while a shell known to be elevated suppresses it. It goes in at the front,
  // ahead of the folder warnings.
  if (guard::launcher_elevated() && guard::shell_elevated() != std::optional<bool>(true)) {
    out.notices.emplace(out.notices.begin(), ELEVATION_NOTICE);
  }
  // After the write test; the copy-back never replaces a file that is already there.
  if (gta) out.virtualstore = restore_from_virtualstore(*gta, manifest_paths, false).message;

  out.app_version = RUVO_VERSION;
  out.autostart = saved.autostart;
  out.crash_always = saved.crash_always;
  out.perf_reverted = saved.perf_reverted;
  const auto hd_folder = gta_dir(saved);
  out.hd_textures = hd_folder && install::hd_textures_enabled(*hd_folder);
  out.gta_dir = gta ? std::optional<std::string>(util::to_valid_utf8(*gta)) : std::nullopt;
  out.d3d9 = d3d9_kind(gta);
  out.directx_ok = game::directx9_runtime_present();
  out.launcher_outdated = launcher_outdated();
  out.needs_update = needs_update;
  return out;
}

// The ordered object keeps insertion order, so the keys appear in the text in the order assigned
// here. Missing optional values are written as null, not left out.
std::string state_report_response(const LauncherStatus& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["gta_dir"] = optional_valid_text(s.gta_dir);
  out["name"] = s.name;
  out["manifest_version"] =
      s.manifest_version ? nlohmann::ordered_json(*s.manifest_version) : nlohmann::ordered_json(nullptr);
  out["needs_update"] = s.needs_update;
  out["status"] = query::to_json(s.status);
  out["app_version"] = s.app_version;
  out["autostart"] = s.autostart;
  out["hd_textures"] = s.hd_textures;
  out["gta_exe_ok"] = s.gta_exe_ok ? nlohmann::ordered_json(*s.gta_exe_ok) : nlohmann::ordered_json(nullptr);
  out["screen"] = to_json(s.screen);
  out["crash_always"] = s.crash_always;
  out["safe_level"] = s.safe_level;
  out["gfx_skipped"] = s.gfx_skipped;
  out["cef_hint"] = s.cef_hint;
  out["security_block"] = s.security_block;
  out["onedrive"] = s.onedrive;
  out["launcher_outdated"] = s.launcher_outdated;
  out["d3d9"] = s.d3d9;
  out["directx_ok"] = s.directx_ok;
  out["notices"] = s.notices;
  out["perf_reverted"] = s.perf_reverted;
  out["relocate"] = optional_valid_text(s.relocate);
  out["virtualstore"] = optional_valid_text(s.virtualstore);
  return compact(out);
}

}  // namespace ruvo::commands
