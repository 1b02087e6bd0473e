// The game process and what surrounds its start: the running gta_sa.exe, the renderer
// processes of the in-game browser client, the runtime libraries, the SA-MP client's
// registry values, loading samp.dll into the game, the stop marker, ending the game and
// the error of a failed launch step.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "guard/guard.h"
#include "os/io_error.h"
#include "os/process.h"

namespace ruvo::game {

struct LaunchError {
  std::string text;       // the message for the player
  std::string_view step;  // static: "process_start", "registry", "inject", "wait_modules"...
  std::string_view code;  // static: "dependency_missing", "user_stop", "inject_failed"...
};

struct StopMarker {
  std::uint32_t pid = 0;
  std::string reason;
  std::uint64_t time = 0;  // seconds since 1970-01-01 UTC; 0 before that
};

// A game started as an ordinary child of the launcher.
struct ChildProcess {
  os::process::Process process;
};
// The started game: an ordinary child, or a process started with the shell's token.
using GameProcess = std::variant<ChildProcess, guard::ShellSpawn>;

// The SA-MP client's values in the current user's registry, as handed to the code that
// derives the GTA folder from them.
struct SampRegistry {
  std::function<std::optional<std::string>(std::string_view name)> read;
  std::function<os::IoResult<void>(std::string_view name, std::string_view text)> write;
};
// The registry access backed by read_samp_registry_value and write_samp_registry_value.
SampRegistry samp_registry();

inline constexpr std::string_view GTA_EXE = "gta_sa.exe";
inline constexpr std::string_view RENDERER_EXE = "renderer.exe";
inline constexpr std::string_view RENDERER_TAIL = "\\ruvo\\bin\\renderer.exe";
inline constexpr std::string_view SAMP_KEY = "Software\\SAMP";
inline constexpr std::chrono::milliseconds REMOTE_LOAD_WAIT{10000};
// The longest name a launch puts below the GTA folder: the preflight's write probe
// ".ruvo-write-probe-<process id>-<nanoseconds>", at most 18 + 10 + 1 + 20 characters; the
// game's own (gta_sa.exe, samp.dll, d3d9.dll.ruvo_tmp) are shorter.
inline constexpr std::size_t LONGEST_NAME_IN_GTA_DIR = 49;

// The folder leaves no room within Windows' path limit for the longest name a launch puts
// below it: the game would fail to start, or to load samp.dll, after the start had begun.
bool gta_dir_too_long(std::string_view gta_dir);

// Process list.
os::IoResult<bool> gta_process_running();
bool is_gta_running();
bool process_alive(std::uint32_t pid);
unsigned kill_renderer_processes();
std::expected<void, std::string> ensure_game_closed_for_update();
os::IoResult<std::vector<std::string>> process_module_names(std::uint32_t pid);

// Start and stop.
std::optional<std::string> check_runtime_dlls(std::string_view gta_dir);
bool directx9_runtime_present();
// The compact JSON text of a stop marker: keys "pid", "reason", "time" in this order.
std::string stop_marker_json(const StopMarker& marker);
bool write_stop_marker(std::uint32_t pid, std::string_view reason);
// Ends the game and waits for its end at most `wait`, whichever way it was started; the
// launch waits GAME_END_WAIT.
inline constexpr std::chrono::milliseconds GAME_END_WAIT{5000};
void terminate_and_wait(GameProcess& game, std::chrono::milliseconds wait = GAME_END_WAIT);
// `wait` is how long the remote LoadLibraryW may take; the launch uses REMOTE_LOAD_WAIT.
std::expected<void, std::string> load_dll_into_process(std::uint32_t pid, std::string_view library_path,
                                                       std::chrono::milliseconds wait = REMOTE_LOAD_WAIT);
LaunchError new_launch_error(std::string_view step, std::string_view code, std::string_view text);

// Registry and paths.
std::optional<std::string> read_samp_registry_value(std::string_view name);
os::IoResult<void> write_samp_registry_value(std::string_view name, std::string_view text);
std::vector<std::string> short_path_key(std::string_view path);

}  // namespace ruvo::game

// ---- compatibility layers ----

namespace ruvo::game {

// The key under the current user and the local machine that holds the layer values.
inline constexpr std::string_view COMPAT_LAYERS_KEY =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

// One layer value that belongs to gta_sa.exe, samp.exe or the launcher.
struct CompatEntry {
  std::string name;         // the value name as stored (the executable's path); never serialised
  std::string value;        // the value data
  std::string_view scope;   // "hkcu", "hklm64" or "hklm32"
  std::string_view target;  // "gta_sa", "samp" or "launcher"
};
// {"scope", "target", "value"} in this order.
void to_json(nlohmann::ordered_json& json, const CompatEntry& entry);

// View by view (hkcu, hklm64, hklm32), each in the registry's order. Never fails.
std::vector<CompatEntry> read_compat_layers(std::string_view gta_sa_exe);
// "{scope} {target}: {value}" for every entry with a harmful token, joined by "; ".
std::optional<std::string> harmful_compat_summary(std::string_view gta_sa_exe);
// "{target}: {value}" for every entry outside the current user's view.
std::vector<std::string> machine_compat_lines(std::string_view gta_sa_exe);
// Cuts the current user's values down to "~ " and their display-scaling tokens (or
// deletes them); without a path only the launcher's own value. Returns the count changed.
std::uint32_t trim_user_compat_layers(std::optional<std::string_view> gta_sa_exe);
// Removes harmful tokens everywhere; local-machine values through an elevated reg.exe.
std::expected<void, std::string> clear_compat_layers(std::string_view gta_sa_exe);

// Every quote that ends a single-quoted PowerShell string doubled: the ASCII quote and
// U+2018..U+201B.
std::string powershell_quote(std::string_view text);
// Runs `script` with the system folder's powershell.exe (-EncodedCommand, no window) and
// waits for it without a time-out; gives its exit code.
os::IoResult<std::int32_t> run_elevated_powershell(std::string_view script);
// Copies `source` into `target` elevated, never overwriting what `target` holds.
std::expected<void, std::string> elevated_robocopy(std::string_view source, std::string_view target);

}  // namespace ruvo::game
