// The blocking jobs behind the commands of the main screen: the state report, the GTA
// folder and the name, the display settings and the server status, the news and the
// outside links, the update check and apply, and the stock game-file check. Each runs on
// the runtime's blocking pool and returns a result or one raw error text; the command
// tasks map that text for the player.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/helpers.h"
#include "commands/records.h"
#include "commands/slot.h"
#include "events/events.h"
#include "gamecheck/gamecheck.h"
#include "gamedir/gamedir.h"
#include "install/plan.h"
#include "install/update_check.h"
#include "news/news.h"
#include "query/query.h"

namespace ruvo::commands {

// ---- SA-MP user folder ----

// Creates the SA-MP folders and the default sa-mp.cfg in the user files folder when
// missing: "GTA 사용자 폴더를 찾을 수 없습니다." without that folder, else
// "SA-MP 사용자 폴더를 준비하지 못했습니다: {}" with the I/O error's text.
std::expected<void, std::string> prepare_samp_user_dir();

// Removes the in-game browser's cache folders left at the old place in the user files
// folder once the current place under LOCALAPPDATA exists; logs what it removed or why it
// skipped. Nothing without either folder.
void cleanup_old_cef_cache();

// The temporary copies that a launcher killed in the middle of rewriting a file left beside
// it (state.json, the record of a GTA folder move, installed.json, patches.json, a crash
// bundle on the Desktop): the file itself holds the old or the new content whole, and its
// next write starts a new copy, so these serve nobody. Only regular files, never through a link.
std::vector<std::string> leftover_temp_files();
// Removes them, a log line for each.
void remove_leftover_temp_files();

// ---- State report ----

// The in-game display settings as read back.
struct ScreenSettings {
  bool fullscreen = false;
  std::uint32_t fps_limit = 60;
  friend bool operator==(const ScreenSettings&, const ScreenSettings&) = default;
};
nlohmann::ordered_json to_json(const ScreenSettings& screen);

struct LauncherStatus {
  std::optional<std::string> gta_dir;
  std::string name;
  std::optional<std::uint64_t> manifest_version;
  bool needs_update = false;
  query::ServerStatus status;
  std::string app_version;
  bool autostart = true;
  bool hd_textures = false;
  std::optional<bool> gta_exe_ok;
  ScreenSettings screen;
  bool crash_always = false;
  std::uint8_t safe_level = 0;
  bool gfx_skipped = false;
  bool cef_hint = false;
  bool security_block = false;
  bool onedrive = false;
  bool launcher_outdated = false;
  std::string d3d9;  // "dxvk", "other" or empty
  bool directx_ok = false;
  std::vector<std::string> notices;
  bool perf_reverted = false;
  std::optional<std::string> relocate;
  std::optional<std::string> virtualstore;
};

// All 23 keys in declaration order; `status` and `screen` as objects, never null.
std::string state_report_response(const LauncherStatus& status);
#ifdef RUVO_TEST_HOOKS
// Test builds: the next report logs the Controlled Folder Access state again, as the first
// of a process does.
void forget_cfa_logged();
#endif

// Manifest path keys of the last verified manifest ('\' separators, ASCII lower case).
using ManifestPaths = std::optional<std::set<std::string>>;

// Builds the state report. Only the preparation of the SA-MP user folder fails it.
std::expected<LauncherStatus, std::string> get_state_blocking(bool needs_update,
                                                              const ManifestPaths& manifest_paths);

// "dxvk" when the folder's d3d9.dll is a file holding the text "DXVK", "other" for any
// other file of that name, empty without one.
std::string d3d9_kind(const std::optional<std::string>& gta_dir);

// The `relocate` hint for a location class (the "user_folder" text for any unknown class).
std::string_view relocate_text(std::string_view location_class);

// ---- GTA folder and name ----

inline constexpr std::string_view FOLDER_DIALOG_TITLE = "GTA San Andreas 폴더";

// The folder chosen in the folder dialog; none when it was closed without a choice.
std::optional<std::string> choose_gta_dir_pick();
// Accepts a folder that holds a regular file gta_sa.exe and passes the write probe, and
// saves it as given (not made absolute or normalised) as gta_dir; answers the saved text.
std::expected<std::string, std::string> validate_and_save_gta_dir(std::string_view folder);
std::expected<std::string, std::string> choose_gta_dir_blocking(std::string_view folder);
std::expected<std::string, std::string> use_gta_dir_blocking(std::string_view folder);
std::vector<gamedir::GtaCandidate> find_gta_candidates_blocking();

inline constexpr std::string_view NICKNAME_RULE_TEXT =
    "닉네임은 영문, 숫자, _ [ ] . $ @ = ( ) 로 3~24자입니다.";
std::expected<void, std::string> set_name_blocking(std::string_view name);

// ---- Display settings and server status ----

// config.json of the in-game browser client first, then sa-mp.cfg; what an earlier step
// wrote stays written when a later one fails.
std::expected<void, std::string> set_screen_blocking(bool fullscreen, std::uint32_t fps_limit);
// The game server's status with a one-second read time-out; offline when it does not answer.
query::ServerStatus server_status_blocking();
std::string server_status_response(const query::ServerStatus& status);

// ---- News and outside links ----

inline constexpr std::string_view NO_LINK_TEXT = "주소가 없습니다.";

// The verified news, or none for any failure of the fetch or the check.
std::optional<news::News> get_news_blocking();
// The news as the page reads it, or null.
std::string news_response(const std::optional<news::News>& news);
// The address that open_link may open for `kind` ("discord", "home", "rules", "forum",
// exactly): none for another kind, an absent link or an address the allow-list refuses.
std::optional<std::string> link_for_kind(const news::Links& links, std::string_view kind);
// Hands the address to the system opener.
std::expected<void, std::string> open_link_blocking(std::string_view url);

// ---- Update check and apply ----

inline constexpr std::string_view NO_PLAN_TEXT = "먼저 업데이트를 확인하세요.";

struct UpdateCounts {
  std::uint32_t downloads = 0;
  std::uint64_t bytes = 0;
  std::uint32_t removes = 0;
  friend bool operator==(const UpdateCounts&, const UpdateCounts&) = default;
};
UpdateCounts count_plan(const install::InstallPlan& plan);
// {"downloads", "bytes", "removes"}.
std::string update_counts_response(const UpdateCounts& counts);

// Under the work lock: fetch and verify the manifest and plan the update.
std::expected<UpdatePrepared, std::string> check_update_blocking(std::string_view gta_dir, bool full,
                                                                 const std::shared_ptr<WorkLock>& work_lock);
// Under the work lock: refuse while the game runs, else install the plan with progress
// events.
std::expected<void, std::string> apply_update_blocking(std::string_view gta_dir, events::EventSink& app,
                                                       const std::shared_ptr<WorkLock>& work_lock,
                                                       const install::InstallPlan& plan);

// ---- Stock game-file check ----

struct GameCheckResult {
  std::string gta_dir;  // invalid UTF-8 replaced
  gamecheck::GameCheckReport report;
};
// {"gta_dir", "report": {...}}.
std::string game_check_response(const GameCheckResult& result);

using GameCheckCacheSlot = Slot<gamecheck::GameCheckCache>;
// The check through the process-wide cache; a poisoned cache lock is the error text.
std::expected<GameCheckResult, std::string> check_files_cached(std::string_view gta_dir,
                                                               GameCheckCacheSlot& cache);
std::expected<GameCheckResult, std::string> check_game_files_blocking(
    const std::shared_ptr<WorkLock>& work_lock, const std::shared_ptr<GameCheckCacheSlot>& cache);

}  // namespace ruvo::commands
