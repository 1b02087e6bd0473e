// Which folders are badly placed and where a moved GTA folder should go.
#include <fmt/format.h>

#include <algorithm>

#include "client/path_key.h"
#include "gamedir/gamedir.h"
#include "os/fs.h"
#include "os/path_names.h"
#include "relocate/relocate.h"
#include "util/util.h"

namespace ruvo::relocate {

namespace {

constexpr std::string_view TARGET_NAME = "GTA San Andreas";
// Added to the needed size only for a drive other than the folder's own.
constexpr std::uint64_t SPARE_MB = 500;

bool has_class(std::span<const client::PathRiskClass> classes, std::string_view name) {
  return std::find(classes.begin(), classes.end(), name) != classes.end();
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The path with links and junctions resolved as far as it exists; the part that does not
// exist yet is appended as written. The path itself when nothing of it can be resolved.
std::string resolved(std::string_view path) {
  // Climbs to the nearest parent that resolves, collecting names leaf first, hence the reverse
  // walk when joining. If D:\Link leads to E:\Real, then D:\Link\a\b with no a yet collects b, a
  // and gives E:\Real\a\b.
  std::string existing(path);
  std::vector<std::string> missing;
  for (;;) {
    if (auto final = os::path_names::final_path(existing)) {
      std::string out = std::move(*final);
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) out = os::fs::join(out, *it);
      return out;
    }
    std::string up = os::fs::parent(existing);
    if (up.empty()) return std::string(path);
    missing.push_back(os::fs::file_name(existing));
    existing = std::move(up);
  }
}

// A folder counts as within itself. The added separator keeps C:\Games2 from passing as a part of
// C:\Games.
bool key_within(std::string_view folder, std::string_view path) {
  const std::string folder_key = client::path_key(folder);
  const std::string path_key = client::path_key(path);
  return path_key == folder_key || path_key.starts_with(folder_key + "\\");
}

bool is_root_text(std::string_view path) {
  const auto root = drive_root(path);
  return root && same_path(path, *root);
}

// The first name has no number: 1 gives "GTA San Andreas", 2 gives "GTA San Andreas 2".
std::string target_name(int number) {
  return number == 1 ? std::string(TARGET_NAME) : fmt::format("{} {}", TARGET_NAME, number);
}

}  // namespace

std::optional<std::string> drive_root(std::string_view path) {
  std::string text = util::to_valid_utf8(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  std::string_view rest(text);
  if (rest.starts_with("\\\\?\\")) rest.remove_prefix(4);
  if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':') {
    const char letter = rest[0] >= 'a' ? static_cast<char>(rest[0] - 'a' + 'A') : rest[0];
    return fmt::format("{}:\\", letter);
  }
  return std::nullopt;
}

bool same_path(std::string_view a, std::string_view b) { return client::path_key(a) == client::path_key(b); }

// Two paths without a drive letter are not on the same drive, even when they are equal.
bool same_drive(std::string_view a, std::string_view b) {
  const auto root_a = drive_root(a);
  const auto root_b = drive_root(b);
  return root_a && root_b && same_path(*root_a, *root_b);
}

std::string part_path(std::string_view path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  return fmt::format("{}.part", path);
}

// The first reason that fits wins, so the order of the tests decides what is reported. A folder
// under Program Files is reported only when it can't be written to. The results are literals and
// outlive the call.
std::optional<std::string_view> classify_location(std::string_view folder,
                                                  const std::optional<std::string>& profile,
                                                  std::span<const std::string> known_folders,
                                                  bool writable) {
  const auto classes = client::path_risk_classes(folder);
  if (has_class(classes, "non_ascii")) return "non_ascii";
  if (has_class(classes, "onedrive")) return "onedrive";
  if (!writable && has_class(classes, "program_files")) return "program_files";

  std::vector<std::string> keys = client::path_keys(known_folders);
  if (profile) {
    std::string_view base(*profile);
    while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.remove_suffix(1);
    // Keys of the joined paths, so the names are lower-cased like the folder's own key.
    for (const std::string_view name : {"Desktop", "Documents", "Downloads"}) {
      keys.push_back(client::path_key(fmt::format("{}\\{}", util::to_valid_utf8(base), name)));
    }
  }
  // An empty key names no folder, so it must not take part in the comparison.
  std::erase_if(keys, [](const std::string& key) { return key.empty(); });
  if (gamedir::path_within_any(folder, keys)) return "user_folder";
  return std::nullopt;
}

// Tries C: first, then the folder's own drive if that is another one. The first free name wins; a
// drive with too little space or with all 99 names taken is passed over.
std::optional<std::string> suggest_target(std::string_view gta_folder, std::uint64_t needed_mb,
                                          const FreeSpaceQuery& free_mb, const ExistsTest& exists) {
  const auto own_root = drive_root(gta_folder);
  std::vector<std::string> roots{"C:\\"};
  if (own_root && !same_path(*own_root, "C:\\")) roots.push_back(*own_root);

  for (const std::string& root : roots) {
    // The own drive is not asked for its free space. Another drive needs the size plus the spare:
    // 60000 MB needed means 60500 MB free. A drive whose free space is unknown stays a candidate.
    if (!own_root || !same_path(root, *own_root)) {
      const auto free = free_mb(root);
      if (free && *free < needed_mb + SPARE_MB) continue;
    }
    const std::string games = os::fs::join(root, "Games");
    for (int number = 1; number <= 99; ++number) {
      const std::string candidate = os::fs::join(games, target_name(number));
      // A leftover .part folder blocks its name too, so number 2 is offered when only the first
      // name's .part exists.
      if (!exists(candidate) && !exists(part_path(candidate))) return candidate;
    }
  }
  return std::nullopt;
}

// Either match is enough: the paths as written, or both with links resolved. The written form is
// tried first, which spares the disk lookups when it already matches.
bool within(std::string_view folder, std::string_view path) {
  return key_within(folder, path) || key_within(resolved(folder), resolved(path));
}

// A link that leads to the root of a drive counts as that root.
bool is_drive_root(std::string_view path) { return is_root_text(path) || is_root_text(resolved(path)); }

// A root keeps its separator, because C: alone means the current folder on that drive. The result
// is a view into the given text and must not outlive it.
std::string_view without_trailing_separators(std::string_view path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') && !is_root_text(path)) path.remove_suffix(1);
  return path;
}

// A folder whose metadata can't be read is reported as no link.
bool is_link(std::string_view folder) {
  // With a separator at its end a link's path names what it leads to.
  const auto meta = os::fs::symlink_metadata(without_trailing_separators(folder));
  return meta && meta->is_reparse_point;
}

// Unlike resolved, gives nothing when the folder itself can't be resolved. The UNC form is tested
// first because it also starts with the shorter prefix: \\?\UNC\server\share becomes
// \\server\share, and \\?\D:\x becomes D:\x.
std::optional<std::string> real_folder(std::string_view folder) {
  auto final = os::path_names::final_path(folder);
  if (!final) return std::nullopt;
  std::string_view text(*final);
  if (text.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(text.substr(8));
  if (text.starts_with("\\\\?\\")) text.remove_prefix(4);
  return std::string(text);
}

// Matches by written text or by resolved path, so a listed folder is also found through a link.
// Empty entries are skipped, and an empty folder matches nothing.
bool is_one_of(std::string_view folder, std::span<const std::string> folders) {
  const std::string written = client::path_key(folder);
  if (written.empty()) return false;
  const std::string real = client::path_key(resolved(folder));
  for (const std::string& other : folders) {
    const std::string key = client::path_key(other);
    if (key.empty()) continue;
    if (key == written || client::path_key(resolved(other)) == real) return true;
  }
  return false;
}

bool is_move_target(std::string_view path) {
  if (path.size() < 3 || !is_ascii_letter(path[0]) || path[1] != ':' || path[2] != '\\') return false;
  return already_placed(path);
}

// Compares text only, against the names on the path's own drive. The range 1 to 99 must stay equal
// to the one in suggest_target, or a folder placed there would not be recognised.
bool already_placed(std::string_view gta_folder) {
  const auto root = drive_root(gta_folder);
  if (!root) return false;
  const std::string games = os::fs::join(*root, "Games");
  for (int number = 1; number <= 99; ++number) {
    if (same_path(gta_folder, os::fs::join(games, target_name(number)))) return true;
  }
  return false;
}

}  // namespace ruvo::relocate
