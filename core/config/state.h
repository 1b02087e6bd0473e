// The settings file: state.json in the settings folder, holding one `Saved` record. Loading
// never fails (a missing or invalid file gives the defaults); saving replaces the file
// through state.json.tmp and a rename.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>


namespace ruvo::config {

// "RUVO Launcher" inside the first defined of APPDATA, XDG_CONFIG_HOME and HOME\.config (a
// defined but empty variable counts); none when none is defined. Creates nothing.
std::optional<std::string> settings_folder();

}  // namespace ruvo::config

namespace ruvo::commands {

// Fields in the order of the keys in the file.
struct Saved {
  std::optional<std::string> gta_dir;
  std::string name;  // the player's SA-MP name
  std::optional<std::uint64_t> manifest_version;  // of the last manifest whose files were installed
  bool autostart = true;
  std::string crash_last;               // time stamp of the newest settled crash-log entry
  std::vector<std::string> crash_done;  // crash keys answered or sent
  std::map<std::string, std::uint32_t> crash_attempts;  // failed sends per crash key
  bool crash_always = false;
  std::uint32_t perf_streak = 0;  // failed starts in a row with performance mode on
  bool perf_reverted = false;
  friend bool operator==(const Saved&, const Saved&) = default;
};

// Full path of state.json, or "설정 폴더를 찾을 수 없습니다.". Creates nothing.
std::expected<std::string, std::string> state_path();
// The saved record, or the defaults when the file is missing, unreadable or invalid.
Saved load_state();
// Creates the folder and replaces state.json; the error is the failed operation's text.
std::expected<void, std::string> save_state(const Saved& saved);
// Loads, applies `change` and saves, all under the settings lock, so that concurrent
// changes are not lost. The error is that of the save.
std::expected<void, std::string> update_state(const std::function<void(Saved&)>& change);
// Reads the bytes of a settings file.
std::expected<Saved, std::string> saved_from_json(std::string_view bytes);

}  // namespace ruvo::commands
