// Shared services of the game side: the step timer of the game start, the path comparison
// key, the user's known folders and the risk classes of a path.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "game/game.h"
#include "os/io_error.h"
#include "os/session.h"
#include "util/util.h"

namespace ruvo::client {

// A named step of the game start. Logs "step={} start" when started; when destroyed
// without step_finish() it logs the end line with outcome=failed.
// Where a step timer reads the monotonic time; tests pass a clock of their own.
using StepClock = std::chrono::steady_clock::time_point (*)();
std::chrono::steady_clock::time_point steady_now();

struct StepTimer {
  std::chrono::steady_clock::time_point start;
  std::string_view step;  // static text
  bool finished = false;
  StepClock clock = &steady_now;

  StepTimer(std::string_view step, std::chrono::steady_clock::time_point start,
            StepClock clock = &steady_now)
      : start(start), step(step), clock(clock) {}
  StepTimer(const StepTimer&) = delete;
  StepTimer& operator=(const StepTimer&) = delete;
  // The moved-from timer counts as finished, so only one end line is ever written.
  StepTimer(StepTimer&& other) noexcept;
  StepTimer& operator=(StepTimer&& other) noexcept;
  ~StepTimer();
};

// `step` must outlive the timer (a literal).
StepTimer step_start(std::string_view step, StepClock clock = &steady_now);
void step_finish(StepTimer timer, std::string_view outcome);
// What dropping an unfinished timer does; nothing for a finished one.
void step_timer_drop(StepTimer& timer) noexcept;

// Path comparison key: '/' -> '\', "\\?\UNC\" -> "\\", "\\?\" removed, trailing '\'
// removed, then full Unicode lower-casing. Invalid UTF-8 becomes U+FFFD.
std::string path_key(std::string_view path);

// "program_files", "onedrive", "non_ascii": in this order, each at most once.
using PathRiskClass = std::string_view;
std::vector<PathRiskClass> path_risk_classes(std::string_view path);

std::optional<std::string> desktop_folder();
std::optional<std::string> documents_folder();
// Documents, Desktop, Pictures, Music, Videos and Favorites, leaving out any that fails.
std::vector<std::string> user_known_folders();
// The folders whose look-up succeeds, in the given order.
std::vector<std::string> known_folder_paths(std::span<const os::session::KnownFolder> folders);

}  // namespace ruvo::client

// ---- compatibility-layer tokens ----

namespace ruvo::client {

// "RUNASADMIN", or a Windows-version mode ("WIN...", "VISTA..."), ASCII case ignored.
bool is_harmful_compat_token(std::string_view token);
bool has_harmful_compat_token(std::string_view value);
// The other tokens, in their order and spelling, joined by single blanks.
std::string drop_harmful_compat_tokens(std::string_view value);
// The display-scaling tokens, upper-cased, each once, in order of first appearance.
std::string dpi_layer_tokens(std::string_view value);

}  // namespace ruvo::client

// ---- SA-MP client settings and arguments ----

namespace ruvo::client {

// The default sa-mp.cfg (ten lines, each ended by "\r\n").
extern const std::string_view DEFAULT_SAMP_CFG;

// Creates "SAMP\screens" in the user files folder and the default sa-mp.cfg in "SAMP"
// when that file is missing; an existing sa-mp.cfg is never touched.
os::IoResult<void> ensure_samp_user_folder(std::string_view user_folder);
// 30 or 60 (the default, also for a missing or unreadable file).
std::uint32_t read_fps_limit(std::string_view samp_folder);
// Rewrites only the "fpslimit" lines (or appends one) through a temporary file. A file
// that is not UTF-8 is left alone.
os::IoResult<void> set_fps_limit(std::string_view samp_folder, std::uint32_t fps);

// The text before the first '=', trimmed and ASCII-lower-cased; none without '='.
std::optional<std::string> cfg_line_key(std::string_view line);
// One step of the rewrite walk: the next line, or `new_line` in place of an "fpslimit"
// line (setting `found`); none at the end.
std::optional<std::string> map_fpslimit_line(util::LineWalk& walk, std::string_view new_line,
                                             bool& found);
std::vector<std::string> rewrite_fpslimit_lines(std::span<const std::string> lines,
                                                std::string_view new_line, bool& found);

bool is_valid_nickname(std::string_view name);
// "-c", "-n", name, "-h", host, "-p", port.
std::vector<std::string> samp_client_args(std::string_view name, std::string_view host,
                                          std::uint16_t port);
bool is_vorbis_dll(std::string_view module_name);
// The folder of the SA-MP client's "gta_sa_exe" value, when it holds gta_sa.exe.
std::optional<std::string> gta_dir_from_samp_registry(const game::SampRegistry& registry);

// The error of the game start.
struct StartError {
  struct Step {
    game::LaunchError error;
  };
  struct AlreadyRunning {};
  struct InvalidName {};
  struct ProcessStartFailed {
    os::IoError error;
  };
  std::variant<Step, AlreadyRunning, InvalidName, ProcessStartFailed> kind;

  // What the player sees.
  std::string display() const;
};

}  // namespace ruvo::client

// ---- in-game browser client files, safe mode, caches and log archives ----

#include <cstddef>
#include <expected>
#include <utility>

#include "os/fs.h"

namespace ruvo::client {

struct JsonMember;

// A JSON value of the browser client's own files. Numbers keep the text they were written
// with, so a rewrite gives back every number it does not change byte for byte (u64 values,
// fractions and exponents alike). An object holds one member per key, in ascending byte
// order of the keys; of duplicate keys the last one counts.
struct JsonValue {
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;                 // a number as written, or a string's content
  std::vector<JsonValue> items;     // array elements
  std::vector<JsonMember> members;  // object members, sorted by key

  static JsonValue object();
  static JsonValue number(std::string text);
  static JsonValue from_bool(bool value);

  bool is_object() const { return kind == Kind::Object; }
  // The member of an object; none for a missing key or a value that is not an object.
  const JsonValue* find(std::string_view key) const;
  // Adds or replaces a member of an object.
  void set(std::string key, JsonValue value);
  // A number written as a plain non-negative integer that fits in 64 bits.
  std::optional<std::uint64_t> as_u64() const;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// Strict JSON (no byte-order mark, nothing but white space after the value, nesting at
// most 128 deep); none when the text is not JSON.
std::optional<JsonValue> parse_json(std::string_view text);
// No blanks or line breaks.
std::string to_compact_json(const JsonValue& value);
// Two-space indent, no line break after the last closing bracket.
std::string to_pretty_json(const JsonValue& value);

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
// game runs; the error is the text for the player.
std::expected<SafeModeReset, std::string> reset_safe_mode(std::string_view gta_dir, bool game_running);

// The settings file as an object: an empty one when the file is missing; an InvalidInput
// error when it is not a JSON object.
os::IoResult<JsonValue> load_json_object(std::string_view path);
// "fullscreen" of "config.json" in the folder is the JSON value true.
bool read_fullscreen(std::string_view settings_dir);
// Sets "fullscreen" in "config.json" of the folder, keeping every other key; a file that
// is not a JSON object is never overwritten.
os::IoResult<void> write_fullscreen(std::string_view settings_dir, bool fullscreen);

// "RUVO\cef\debug.log" under LOCALAPPDATA when that is a file, else inside the user files
// folder, else under LOCALAPPDATA; none without either folder.
std::optional<std::string> cef_debug_log_path(std::optional<std::string_view> user_files_dir);

// Empties "RUVO\cef\cef_cache" and "RUVO\cef\cache" in `base`, never following a link; fails
// before deleting anything when a folder on the way is a link. The count of removed entries.
os::IoResult<std::uint64_t> clear_cef_cache(std::string_view base);

struct OldCacheCleanup {
  std::uint64_t entries = 0;  // entries removed from the cache folders
  std::uint64_t bytes = 0;    // size of the cache folders before removal
};
// Removes the cache folders of the old location once the new location exists.
os::IoResult<OldCacheCleanup> clean_old_cef_cache(std::string_view old_base, std::string_view new_base);
// Bytes of the files below `path`, links not followed; wraps at 2^64.
std::uint64_t dir_size(std::string_view path);

struct LogFile {
  std::string path;  // the file
  std::string name;  // the entry name inside the archive
};
// The files that are regular files, in their order.
std::vector<LogFile> existing_files(std::span<const LogFile> files);
// A deflate ZIP of the existing files; "no log files" (NotFound) when none exists. The
// archive appears under its name only when complete.
os::IoResult<std::size_t> zip_logs_to_file(std::span<const LogFile> files, std::string_view archive_path);
// A deflate ZIP of (name, content) entries; no entries give the 22-byte empty archive.
os::IoResult<std::string> zip_logs_in_memory(std::span<const std::pair<std::string, std::string>> entries);

}  // namespace ruvo::client

// ---- Large-Address-Aware patch ----

namespace ruvo::client {

// What the patch of gta_sa.exe's Large-Address-Aware flag came to.
struct LaaOutcome {
  struct Patched {
    friend bool operator==(const Patched&, const Patched&) = default;
  };
  struct Already {
    friend bool operator==(const Already&, const Already&) = default;
  };
  struct SkippedNotUs {
    friend bool operator==(const SkippedNotUs&, const SkippedNotUs&) = default;
  };
  struct Error {
    std::optional<std::int32_t> os_error;  // the Windows error code, when the OS gave one
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
  };
  std::variant<Patched, Already, SkippedNotUs, Error> kind;
  friend bool operator==(const LaaOutcome&, const LaaOutcome&) = default;

  // "patched", "already", "skipped_not_us" or "error".
  std::string_view name() const;
};

// Sets the flag in the 1.0 US gta_sa.exe of the folder, keeping a one-time backup of the
// unpatched file and replacing the executable through a temporary file.
LaaOutcome patch_large_address_aware(std::string_view gta_folder);

struct Pe32Header {
  bool is_pe32_x86 = false;
  // Offset of the COFF Characteristics field; meaningful only when is_pe32_x86.
  std::uint64_t characteristics_offset = 0;
};
Pe32Header pe32_characteristics_offset(std::string_view bytes);

// The read-back check: false for a read error, the flag for a 32-bit x86 PE image, true
// for anything else.
bool is_large_address_aware(const os::IoResult<std::string>& read);

}  // namespace ruvo::client

// ---- free space ----
namespace ruvo::client {

// The free megabytes of a folder's volume for the game side (env::free_space_mb).
std::optional<std::uint64_t> free_space(std::string_view folder);

}  // namespace ruvo::client
