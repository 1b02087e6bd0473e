// The in-game browser client's boot state, its graphics-patch markers, the safe-mode reset,
// its full-screen setting and where its debug log is.
#include <fmt/format.h>

#include "client/boot_state.h"
#include "client/cef_cache.h"
#include "client/json_value.h"
#include "client/links.h"
#include "env/env.h"
#include "os/fs.h"
#include "util/util.h"

namespace ruvo::client {

namespace fs = os::fs;

namespace {

constexpr std::string_view PRODUCT_DIR = "RUVO";
constexpr std::string_view BOOT_STATE = "boot_state.json";
constexpr std::string_view CONFIG_JSON = "config.json";
// The files as the player is told about them.
constexpr std::string_view CONFIG_FILE = "화면 설정 파일(config.json)";
constexpr std::string_view BOOT_STATE_FILE = "안전 모드 기록 파일(boot_state.json)";
constexpr std::string_view GAME_RUNNING = "게임을 끈 뒤 다시 누르세요";
constexpr std::string_view RESET_FAILED = "초기화하지 못했습니다: {}";
constexpr std::size_t MAX_STAGE_CHARS = 64;

// Below the GTA folder.
constexpr std::string_view BOOT_STATE_REL = "RUVO\\logs\\boot_state.json";
constexpr std::string_view MARKER_DIR_REL = "RUVO\\config";

std::string gta_boot_state(std::string_view gta_dir) { return fs::join(gta_dir, BOOT_STATE_REL); }

std::string marker_dir(std::string_view gta_dir) { return fs::join(gta_dir, MARKER_DIR_REL); }

// The path with the extension of its file name replaced by `extension`.
std::string with_extension(std::string_view path, std::string_view extension) {
  // The last dot counts only inside the file name. "C:\a.b\boot_state.json" with "json.tmp"
  // becomes "C:\a.b\boot_state.json.tmp", while in "C:\a.b\file" the dot lies before the name, so
  // the extension is simply appended.
  const auto sep = path.find_last_of("\\/");
  const std::size_t name_start = sep == std::string_view::npos ? 0 : sep + 1;
  const auto dot = path.rfind('.');
  std::string out(path);
  // A leading dot starts the name, not an extension.
  if (dot != std::string_view::npos && dot > name_start) out.resize(dot);
  out += '.';
  out += extension;
  return out;
}

// Prefers the message about a link in the way when the error text yields one, and otherwise shows
// the error text itself.
std::string reset_failed(std::string_view gta_dir, const os::IoError& e) {
  const std::string text = e.text();
  const auto link = link_in_way_message(text, gta_dir, LinkPlace::GtaFolder);
  return fmt::format(fmt::runtime(RESET_FAILED), link ? *link : text);
}

// Keys that are absent are added with 0, and all other members stay. The value is taken by copy or
// move, so the caller's own object is not edited through it.
std::string cleared_boot_state(JsonValue value) {
  for (const char* key : {"safe_level", "early_crashes", "probation"}) {
    value.set(key, JsonValue::number("0"));
  }
  return to_compact_json(value);
}

}  // namespace

std::optional<std::string> local_app_data() {
  // An empty value counts as unset, so no path is built on an empty base.
  auto value = util::env_var("LOCALAPPDATA");
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::string boot_state_path(std::string_view gta_dir) {
  std::string gta_copy = gta_boot_state(gta_dir);
  const auto local = local_app_data();
  if (!local) return gta_copy;
  std::string local_copy = fs::join(fs::join(*local, PRODUCT_DIR), BOOT_STATE);
  const auto gta_meta = fs::metadata(gta_copy);
  const auto local_meta = fs::metadata(local_copy);
  // This test comes first, so when neither copy can be examined the local path is returned. The
  // result may therefore name a file that does not exist, and readers must handle that.
  if (!gta_meta) return local_copy;
  if (!local_meta) return gta_copy;
  return local_meta->last_write >= gta_meta->last_write ? local_copy : gta_copy;
}

BootStateSummary read_boot_state_summary(std::string_view gta_dir) {
  const auto content = fs::read(boot_state_path(gta_dir));
  // An unreadable file gives the same default summary as text that is not JSON: no stage, no
  // crashes, level 0.
  if (!content) return {};
  return parse_boot_state(*content);
}

// Each field is read on its own, so a missing or wrongly typed one keeps its default without
// spoiling the others.
BootStateSummary parse_boot_state(std::string_view content) {
  const auto value = parse_json(content);
  if (!value) return {};
  BootStateSummary out;
  out.safe_level = read_safe_level(content);
  if (const JsonValue* stage = value->find("stage"); stage && stage->kind == JsonValue::Kind::String) {
    out.stage = std::string(env::first_chars(stage->text, MAX_STAGE_CHARS));
  }
  if (const JsonValue* crashes = value->find("early_crashes")) {
    out.early_crashes = crashes->as_u64().value_or(0);
  }
  return out;
}

std::uint8_t read_safe_level(std::string_view content) {
  const auto value = parse_json(content);
  if (!value) return 0;
  const JsonValue* level = value->find("safe_level");
  if (!level) return 0;
  const auto n = level->as_u64();
  // Out-of-range levels are dropped, not clamped: 2 stays 2, but 3 becomes 0, as does anything
  // that is not a plain non-negative integer.
  return n && *n <= 2 ? static_cast<std::uint8_t>(*n) : 0;
}

// Works on text alone and writes nothing; reset_safe_mode applies the same clearing to the file.
std::optional<std::string> update_boot_state(std::string_view content) {
  auto value = parse_json_object(content);
  if (!value) return std::nullopt;
  return cleared_boot_state(std::move(*value));
}

bool is_gfx_marker_name(std::string_view name) {
  constexpr std::string_view prefix = "gfx_";
  if (!name.starts_with(prefix)) return false;
  const std::string_view rest = name.substr(prefix.size());
  // The first underscore after the prefix splits the rest. "gfx_ab1_skips" gives "ab1" and "skips"
  // and passes; "gfx__skips" has an empty middle and fails; "gfx_a_b_skips" leaves the suffix
  // "b_skips" and fails.
  const auto underscore = rest.find('_');
  if (underscore == std::string_view::npos || underscore == 0) return false;
  for (char c : rest.substr(0, underscore)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  const std::string_view suffix = rest.substr(underscore + 1);
  return suffix == "skips" || suffix == "strikes" || suffix == "running";
}

// reset_safe_mode deletes whatever passes here, so loosening this test widens what gets deleted.
bool gfx_marker_filter(bool only_skips, const fs::DirEntry& entry) {
  if (!entry.metadata.is_file || entry.metadata.is_reparse_point) return false;
  if (!util::is_valid_utf8(entry.name) || !is_gfx_marker_name(entry.name)) return false;
  return !only_skips || entry.name.ends_with("_skips");
}

std::vector<std::string> list_gfx_markers(std::string_view gta_dir, bool only_skips) {
  std::vector<std::string> out;
  const std::string dir = marker_dir(gta_dir);
  auto entries = fs::read_dir(dir);
  // A folder that cannot be listed looks the same as one without markers, so a reset then deletes
  // no marker and carries on to the boot state.
  if (!entries) return out;
  for (const fs::DirEntry& entry : *entries) {
    if (gfx_marker_filter(only_skips, entry)) out.push_back(fs::join(dir, entry.name));
  }
  return out;
}

bool has_gfx_skip_markers(std::string_view gta_dir) { return !list_gfx_markers(gta_dir, true).empty(); }

// The order matters: the running game and the links are checked before the first deletion, and the
// boot state is rewritten last. A failure midway does not bring back markers already deleted, and
// the error replaces the count of them.
std::expected<SafeModeReset, std::string> reset_safe_mode(std::string_view gta_dir, bool game_running) {
  if (game_running) return std::unexpected(std::string(GAME_RUNNING));
  // A link on the way would take the deletions or the rewrite outside the GTA folder:
  // nothing is touched then.
  const std::string path = boot_state_path(gta_dir);
  if (auto checked = ensure_no_links(gta_dir, MARKER_DIR_REL); !checked) {
    return std::unexpected(reset_failed(gta_dir, checked.error()));
  }
  // The GTA copy lies in "RUVO\logs", which the check of "RUVO\config" above does not cover.
  if (path == gta_boot_state(gta_dir)) {
    if (auto checked = ensure_no_links(gta_dir, fs::parent(BOOT_STATE_REL)); !checked) {
      return std::unexpected(reset_failed(gta_dir, checked.error()));
    }
  }
  SafeModeReset out;
  for (const std::string& marker : list_gfx_markers(gta_dir, false)) {
    if (auto removed = fs::remove_file(marker); !removed) {
      return std::unexpected(reset_failed(gta_dir, removed.error()));
    }
    ++out.files;
  }
  // A boot state left as it was keeps the client in safe mode: the reset says it failed.
  const auto content = fs::read(path);
  if (!content) {
    // With no boot state there are no counters to clear, so this is a success with `boot` left
    // false.
    if (os::is_missing(content.error())) return out;
    return std::unexpected(reset_failed(gta_dir, content.error()));
  }
  auto value = parse_json_object(*content);
  if (!value) {
    return std::unexpected(
        fmt::format(fmt::runtime(RESET_FAILED), unusable_json_text(BOOT_STATE_FILE, value.error())));
  }
  const std::string updated = cleared_boot_state(std::move(*value));
  // The new text goes through "boot_state.json.tmp" beside the target rather than straight into
  // the file.
  if (auto written = fs::write_atomic(path, with_extension(path, "json.tmp"), updated); !written) {
    return std::unexpected(reset_failed(gta_dir, written.error()));
  }
  out.boot = true;
  return out;
}

// Treating a missing file as an empty object lets write_fullscreen create the settings from
// nothing, while any other read error is passed on so that existing settings are not replaced.
os::IoResult<JsonValue> load_json_object(std::string_view path, std::string_view file) {
  auto content = fs::read(path);
  if (!content) {
    if (os::is_missing(content.error())) return JsonValue::object();
    return std::unexpected(content.error());
  }
  auto value = parse_json_object(*content);
  if (!value) {
    return std::unexpected(os::IoError::from_kind(os::ErrorKind::InvalidInput, unusable_json_text(file, value.error())));
  }
  return std::move(*value);
}

bool read_fullscreen(std::string_view settings_dir) {
  const auto config = load_json_object(fs::join(settings_dir, CONFIG_JSON), CONFIG_FILE);
  // A failed load reads as not full-screen; the error text is dropped here.
  return config && fullscreen_of(*config);
}

bool fullscreen_of(const JsonValue& config) {
  const JsonValue* value = config.find("fullscreen");
  // Only a JSON boolean counts, so the string "true" or the number 1 gives false.
  return value && value->kind == JsonValue::Kind::Bool && value->boolean;
}

os::IoResult<void> write_fullscreen(std::string_view settings_dir, bool fullscreen) {
  const std::string path = fs::join(settings_dir, CONFIG_JSON);
  auto config = load_json_object(path, CONFIG_FILE);
  // Leaving here, before the folder is created or anything is written, is what protects a file
  // that could not be read or parsed.
  if (!config) return std::unexpected(config.error());
  config->set("fullscreen", JsonValue::from_bool(fullscreen));
  if (auto made = fs::create_dir_all(settings_dir); !made) return made;
  return fs::write_atomic(path, fs::join(settings_dir, "config.json.tmp"), to_pretty_json(*config));
}

// Only the first candidate is tested for existence. The later ones are returned untested, so the
// caller can get the path of a log that is not there.
std::optional<std::string> cef_debug_log_path(std::optional<std::string_view> user_files_dir) {
  const auto debug_log = [](std::string_view base) {
    return fs::join(fs::join(fs::join(base, PRODUCT_DIR), "cef"), "debug.log");
  };
  const auto local = local_app_data();
  if (local) {
    std::string path = debug_log(*local);
    if (fs::is_file(path)) return path;
  }
  if (user_files_dir) return debug_log(*user_files_dir);
  if (local) return debug_log(*local);
  return std::nullopt;
}

}  // namespace ruvo::client
