// Moving a badly placed GTA folder to a safe place: where a folder is risky, which target to
// propose, and the move itself (one rename on the same drive, else a copy into a work
// folder that is renamed into place). The source folder is never changed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/io_error.h"

namespace ruvo::relocate {

// "X:\" of a path (either separator, "\\?\" dropped); none for UNC and relative paths.
std::optional<std::string> drive_root(std::string_view path);
// Equal path comparison keys.
bool same_path(std::string_view a, std::string_view b);
// Both have a drive root and the roots are the same.
bool same_drive(std::string_view a, std::string_view b);
// The path with ".part" appended to its last component.
std::string part_path(std::string_view path);

// "non_ascii", "onedrive", "program_files" (only when not writable) or "user_folder", the
// first that applies; none for a safe place.
std::optional<std::string_view> classify_location(std::string_view folder,
                                                  const std::optional<std::string>& profile,
                                                  std::span<const std::string> known_folders,
                                                  bool writable);

// Whether `path` is `folder` itself or lies inside it, compared by path keys both as
// written and with links resolved as far as the paths exist.
bool within(std::string_view folder, std::string_view path);
// Whether the path is the root of a drive, as written or with links resolved.
bool is_drive_root(std::string_view path);
// Whether `folder` is one of `folders` itself (not inside one), compared by path keys both
// as written and with links resolved as far as the paths exist; empty texts match nothing.
bool is_one_of(std::string_view folder, std::span<const std::string> folders);
// Whether the folder itself (trailing separators aside) is a link, junction or other
// reparse point; what it leads to is not looked at.
bool is_link(std::string_view folder);
// Where a folder leads with every link resolved, written for the player ("D:\Real GTA",
// "\\server\share"); none when it cannot be resolved.
std::optional<std::string> real_folder(std::string_view folder);
// The path without trailing separators (a drive root keeps its own).
std::string_view without_trailing_separators(std::string_view path);

// Whether the GTA folder already has a name suggest_target gives ("<drive>\Games\GTA San
// Andreas" or a numbered variant): moving it would only rename it.
bool already_placed(std::string_view gta_folder);
// Whether the path has the exact form of a target the move makes: absolute,
// "<letter>:\Games\GTA San Andreas" or a numbered variant.
bool is_move_target(std::string_view path);

// The free megabytes of a folder's volume, when known.
using FreeSpaceQuery = std::function<std::optional<std::uint64_t>(std::string_view folder)>;
// Whether anything exists at a path (links followed).
using ExistsTest = std::function<bool(std::string_view path)>;

// "C:\Games\GTA San Andreas" or a numbered variant ("... 2" up to "... 99"), on C: or else
// on the GTA folder's own drive; a root with less than `needed_mb` + 500 free is skipped.
std::optional<std::string> suggest_target(std::string_view gta_folder, std::uint64_t needed_mb,
                                          const FreeSpaceQuery& free_mb, const ExistsTest& exists);

struct ListedFile {
  std::string relative;  // below the source, '\' separators
  std::uint64_t size = 0;
  friend bool operator==(const ListedFile&, const ListedFile&) = default;
};

// Every file below `source`, sorted by relative path component by component. A link or any
// other reparse point inside fails the listing with "link in the GTA folder: {}".
os::IoResult<std::vector<ListedFile>> list_files(std::string_view source);

struct MoveOutcome {
  bool copied = false;  // false: renamed in one step
};

// Removes the work folder part_path(target) that an interrupted copy left, never following
// links; nothing when there is none.
os::IoResult<void> remove_work_folder(std::string_view target);

using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Moves `source` to `target` (which must not exist nor lie inside the source: "target
// inside the GTA folder"). With `try_rename` a rename is tried first; otherwise, or when it
// fails, the tree is copied into part_path(target) and that is renamed into place.
// Failures remove the work folder (never following links).
os::IoResult<MoveOutcome> move_tree(std::string_view source, std::string_view target, bool try_rename,
                                    const Progress& progress);

}  // namespace ruvo::relocate

// ---- Progress events of the move ----

#include <chrono>

#include "events/events.h"

namespace ruvo::commands {

// The state of the "relocate://progress" emitter of one move.
struct RelocateProgress {
  explicit RelocateProgress(events::EventSink& sink) : sink(sink) {}
  events::EventSink& sink;
  std::optional<std::chrono::steady_clock::time_point> last_emit;
};

// Emits {"done", "total"} unless the move is unfinished and the last event is less than
// 150 ms old; the final event (done == total) always goes out.
void emit_relocate_progress(RelocateProgress& state, std::uint64_t done, std::uint64_t total,
                            std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace ruvo::commands
