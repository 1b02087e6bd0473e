// The in-game client's boot state, safe mode and its settings file.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/json_value.h"
#include "os/fs.h"
#include "os/io_error.h"

namespace ruvo::client {

// What the launcher shows of the in-game client's boot state.
struct BootStateSummary {
  std::string stage;               // at most 64 characters
  std::uint64_t early_crashes = 0;
  std::uint8_t safe_level = 0;     // 0 to 2
  friend bool operator==(const BootStateSummary&, const BootStateSummary&) = default;
};

struct SafeModeReset {
  std::uint64_t files = 0;  // graphics marker files deleted
  bool boot = false;        // boot_state.json was rewritten
};

// The environment variable LOCALAPPDATA when it is set and not empty.
std::optional<std::string> local_app_data();

// Of "<GTA>\RUVO\logs\boot_state.json" and "<LOCALAPPDATA>\RUVO\boot_state.json": the local
// copy when the GTA copy cannot be read, the GTA copy when the local one cannot, otherwise
// the newer (the local copy on a tie). The GTA copy without LOCALAPPDATA.
std::string boot_state_path(std::string_view gta_dir);
BootStateSummary read_boot_state_summary(std::string_view gta_dir);
BootStateSummary parse_boot_state(std::string_view content);
std::uint8_t read_safe_level(std::string_view content);
// The boot state with "safe_level", "early_crashes" and "probation" set to 0, compact and
// with keys in ascending order; none when the content is not a JSON object.
std::optional<std::string> update_boot_state(std::string_view content);

// "gfx_" + [a-z0-9]+ + "_" + "skips", "strikes" or "running".
bool is_gfx_marker_name(std::string_view name);
// A regular file (not a link) whose name is a marker name, with the suffix "skips" when
// `only_skips`.
bool gfx_marker_filter(bool only_skips, const os::fs::DirEntry& entry);
// The markers in "<GTA>\RUVO\config", in listing order; empty when it cannot be listed.
std::vector<std::string> list_gfx_markers(std::string_view gta_dir, bool only_skips);
bool has_gfx_skip_markers(std::string_view gta_dir);
// Deletes the markers and clears the crash counters of the boot state. Refuses while the
// game runs; fails when the boot state is there but cannot be read or rewritten (the client
// would stay in safe mode); the error is the text for the player.
std::expected<SafeModeReset, std::string> reset_safe_mode(std::string_view gta_dir, bool game_running);

// The settings file as an object: an empty one when the file is missing; an InvalidInput
// error whose text tells the player why (`file` names the file for them) when it cannot be
// read as a JSON object.
os::IoResult<JsonValue> load_json_object(std::string_view path, std::string_view file);
// "fullscreen" of "config.json" in the folder is the JSON value true.
bool read_fullscreen(std::string_view settings_dir);
// The same of the parsed file.
bool fullscreen_of(const JsonValue& config);
// Sets "fullscreen" in "config.json" of the folder, keeping every other key; a file that
// is not a JSON object is never overwritten.
os::IoResult<void> write_fullscreen(std::string_view settings_dir, bool fullscreen);

}  // namespace ruvo::client
