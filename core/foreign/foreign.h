// Other modifications in the GTA folder: finding and sorting them, and moving chosen ones
// into a dated folder inside the GTA folder. Nothing is ever deleted.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/fs.h"
#include "os/io_error.h"

namespace ruvo::foreign {

enum class ForeignKind : std::uint8_t { CefLoader = 0, Asi = 1, Proxy = 2, ScriptMod = 3 };
// "cef_loader", "asi", "proxy", "script_mod".
std::string_view kind_json_text(ForeignKind kind);

struct ForeignItem {
  std::string path;  // relative to the GTA folder, as found on disk; "Scripts/a.cs" inside a script folder
  ForeignKind kind = ForeignKind::Asi;
  bool blocked = false;  // the game server refuses it
  friend bool operator==(const ForeignItem&, const ForeignItem&) = default;
};

struct ForeignMoveResult {
  std::vector<std::string> moved;
  std::vector<std::pair<std::string, std::string>> skipped;  // path, reason
  std::optional<std::string> folder;                         // "RUVO_disabled\<stamp>"
};

// Manifest path ('\' as '/', ASCII lower case) -> SHA-256 in lower-case hexadecimal.
using DigestMap = std::map<std::string, std::string, std::less<>>;

// Why a requested item was not moved.
inline constexpr std::string_view NOT_LISTED = "목록에 없는 파일입니다";
inline constexpr std::string_view TARGET_EXISTS = "대상이 이미 있습니다";

// `name` is already ASCII-lower-cased.
std::optional<ForeignKind> classify_name(std::string_view name);
bool is_dxvk_d3d9(std::string_view path);
std::vector<ForeignItem> scan_foreign_mods(std::string_view gta_folder, const DigestMap& digests);
// UTC "YYYYMMDD-hhmmss".
std::string stamp_folder_name(std::uint64_t unix_seconds);
ForeignMoveResult move_to_disabled(std::string_view gta_folder, const DigestMap& digests,
                                   std::span<const std::string> requested, std::string_view stamp);

// JSON forms: {"path", "kind", "blocked"} and {"moved", "skipped", "folder"}.
nlohmann::ordered_json item_json(const ForeignItem& item);
nlohmann::ordered_json move_result_json(const ForeignMoveResult& result);

// A folder listing, one entry at a time; entries that cannot be read are not listed.
struct FolderWalk {
  std::vector<os::fs::DirEntry> entries;
  std::size_t pos = 0;
};
os::IoResult<FolderWalk> open_folder(std::string_view folder);

struct FolderEntry {
  std::string name;  // invalid UTF-8 replaced by U+FFFD
  bool is_dir = false;  // a link (symbolic link, junction) never counts as a directory
};
std::optional<FolderEntry> next_folder_entry(FolderWalk& walk);
// The next entry that is not a directory (by the rule of next_folder_entry).
std::optional<std::string> next_file_name(FolderWalk& walk);

// Whether the file's bytes contain any of `markers`; read in blocks, so a marker that
// spans two blocks is still found.
os::IoResult<bool> file_contains_any(std::string_view path, std::span<const std::string_view> markers);
// SHA-256 of the file in lower-case hexadecimal, read 65,536 bytes at a time.
os::IoResult<std::string> file_sha256(std::string_view path);

}  // namespace ruvo::foreign
