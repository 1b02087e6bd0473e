// Finding GTA San Andreas folders: the registry, Steam's libraries and the usual folders
// of every fixed drive, merged by path key and sorted best-first.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "client/path_key.h"
#include "gamedir/gamedir.h"
#include "log/log.h"
#include "os/env.h"
#include "os/fs.h"
#include "os/registry.h"
#include "os/session.h"

namespace ruvo::gamedir {

namespace {

namespace reg = os::registry;

constexpr std::string_view SAMP_KEY = "Software\\SAMP";
// Both spellings are read from the local machine in both registry views, so up to four
// InstallFolder values can come from here.
constexpr std::array<std::string_view, 2> ROCKSTAR_KEYS = {
    "SOFTWARE\\Rockstar Games\\GTA San Andreas",
    "SOFTWARE\\Rockstar Games\\Grand Theft Auto San Andreas",
};
constexpr std::string_view STEAM_USER_KEY = "Software\\Valve\\Steam";
constexpr std::string_view STEAM_MACHINE_KEY = "SOFTWARE\\Valve\\Steam";
constexpr std::string_view UNINSTALL_KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// Bounds how many uninstall entries are opened in one hive and view; names after the first 2000
// are ignored.
constexpr std::size_t MAX_UNINSTALL_SUBKEYS = 2000;
constexpr std::string_view STEAM_GAME_FOLDER = "steamapps\\common\\Grand Theft Auto San Andreas";

// Tried under each Program Files root. The last entry reaches Steam's default library even when no
// Steam key can be read from the registry.
constexpr std::array<std::string_view, 5> PROGRAM_FILES_NAMES = {
    "Rockstar Games\\GTA San Andreas",
    "Rockstar Games\\Grand Theft Auto San Andreas",
    "Grand Theft Auto San Andreas",
    "GTA San Andreas",
    "Steam\\steamapps\\common\\Grand Theft Auto San Andreas",
};
constexpr std::array<std::string_view, 4> DRIVE_NAMES = {
    "Games\\GTA San Andreas",
    "Games\\Grand Theft Auto San Andreas",
    "GTA San Andreas",
    "Grand Theft Auto San Andreas",
};

// The local machine in both views, 64-bit first.
constexpr std::array<reg::View, 2> MACHINE_VIEWS = {reg::View::Wow64_64, reg::View::Wow64_32};

// A path stored as REG_EXPAND_SZ names a folder only once expanded.
std::optional<std::string> value_text(const reg::Value& value) {
  if (value.type == reg::ValueType::ExpandSz) return os::env::expand(value.text);
  // A number or binary value gives none, so callers treat it just like a missing value.
  if (value.type != reg::ValueType::Sz) return std::nullopt;
  return value.text;
}

// A text value; a key or value that cannot be read, or one of another type, is none.
std::optional<std::string> read_text(reg::Hive hive, reg::View view, std::string_view key,
                                     std::string_view name) {
  auto value = reg::get_value(hive, view, key, name);
  if (!value) return std::nullopt;
  return value_text(*value);
}

// Lets callers add their own "\" without doubling it: "D:\" becomes "D:", and joining "\steamapps"
// gives "D:\steamapps". Text made only of separators becomes empty. The result is a view into the
// argument, so it must not outlive it.
std::string_view trim_trailing_separators(std::string_view text) {
  while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.remove_suffix(1);
  return text;
}

// Index in characters (not bytes) of the byte at `pos`.
std::size_t char_index(std::string_view text, std::size_t pos) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < pos; ++i) {
    // UTF-8 continuation bytes look like 10xxxxxx, so the mask leaves 0x80 and they are skipped.
    // Each character is counted once, at its first byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++chars;
  }
  return chars;
}

// The folder of an executable named by a display icon or an uninstall command.
std::optional<std::string> executable_folder(std::string_view text) {
  std::string_view path = util::trim(text);
  if (path.starts_with('"')) {
    path.remove_prefix(1);
    // A quoted path ends at its closing quote, which drops an icon index or switches after it.
    // With no closing quote, find gives npos and the rest of the text is kept.
    path = path.substr(0, path.find('"'));
  } else {
    path = path.substr(0, path.find(','));
    path = path.substr(0, path.find(" /"));
  }
  path = util::trim(path);
  const std::size_t sep = path.rfind('\\');
  // A drive root ("C:\setup.exe") is never offered.
  if (sep == std::string_view::npos || char_index(path, sep) < 3) return std::nullopt;
  return std::string(path.substr(0, sep));
}

// Value names are compared without ASCII case, as registry names are case-insensitive. A missing
// value and one that is not text both come back empty, which is the form uninstall_folder expects.
std::string lookup(const std::vector<std::pair<std::string, reg::Value>>& values, std::string_view name) {
  for (const auto& [value_name, value] : values) {
    if (util::ascii_lowercase(value_name) == util::ascii_lowercase(name)) {
      return value_text(value).value_or(std::string());
    }
  }
  return {};
}

// Adds the game's uninstall entries from one hive and view. A key that cannot be listed or read is
// passed over, so one bad entry does not stop the search.
void collect_uninstall(reg::Hive hive, reg::View view, std::vector<RawCandidate>& raw) {
  auto names = reg::subkeys(hive, view, UNINSTALL_KEY);
  if (!names) return;
  // The cap applies after the names are listed: it limits how many subkeys are opened, not the
  // listing itself.
  const std::size_t count = std::min(names->size(), MAX_UNINSTALL_SUBKEYS);
  for (std::size_t i = 0; i < count; ++i) {
    auto values = reg::values(hive, view, fmt::format("{}\\{}", UNINSTALL_KEY, (*names)[i]));
    if (!values) continue;
    // The name is tested first, so folders are worked out only for entries that belong to the
    // game.
    if (!is_gta_uninstall_name(lookup(*values, "DisplayName"))) continue;
    auto folder = uninstall_folder(lookup(*values, "InstallLocation"), lookup(*values, "DisplayIcon"),
                                   lookup(*values, "UninstallString"));
    if (folder) raw.push_back({std::move(*folder), CandidateSource::Uninstall});
  }
}

// Gathers folders without checking that they exist or differ; dedupe_candidates does both. The
// order still matters, because the first spelling of a folder is the one kept. Steam comes before
// the uninstall entries here although it ranks below them, so a folder found by both keeps Steam's
// spelling but ends up with the Uninstall source.
std::vector<RawCandidate> collect_raw_candidates() {
  std::vector<RawCandidate> raw;

  if (auto exe = read_text(reg::Hive::CurrentUser, reg::View::Default, SAMP_KEY, "gta_sa_exe")) {
    // The value names the executable, so its parent is the game folder; a value without a parent
    // folder is dropped.
    std::string folder = os::fs::parent(*exe);
    if (!folder.empty()) raw.push_back({std::move(folder), CandidateSource::Samp});
  }

  for (const auto key : ROCKSTAR_KEYS) {
    for (const auto view : MACHINE_VIEWS) {
      if (auto folder = read_text(reg::Hive::LocalMachine, view, key, "InstallFolder")) {
        raw.push_back({std::move(*folder), CandidateSource::Rockstar});
      }
    }
  }

  // The user's key and both machine views often name the same Steam folder. Repeats are harmless
  // here, since equal path keys are merged later.
  std::vector<std::string> steam_roots;
  if (auto root = read_text(reg::Hive::CurrentUser, reg::View::Default, STEAM_USER_KEY, "SteamPath")) {
    steam_roots.push_back(std::move(*root));
  }
  for (const auto view : MACHINE_VIEWS) {
    if (auto root = read_text(reg::Hive::LocalMachine, view, STEAM_MACHINE_KEY, "InstallPath")) {
      steam_roots.push_back(std::move(*root));
    }
  }
  for (const auto& root : steam_roots) {
    std::optional<std::string> vdf;
    auto bytes = os::fs::read(os::fs::join(os::fs::join(root, "steamapps"), "libraryfolders.vdf"));
    // A library list that is missing, unreadable or not valid UTF-8 leaves vdf empty, and
    // steam_candidates then offers the Steam root alone.
    if (bytes && util::is_valid_utf8(*bytes)) vdf = std::move(*bytes);
    for (auto& folder : steam_candidates(root, vdf)) raw.push_back({std::move(folder), CandidateSource::Steam});
  }

  for (const auto view : MACHINE_VIEWS) collect_uninstall(reg::Hive::LocalMachine, view, raw);
  collect_uninstall(reg::Hive::CurrentUser, reg::View::Default, raw);

  std::vector<std::string> roots;
  // In a 64-bit process ProgramFiles and ProgramW6432 normally name the same folder; the repeated
  // candidates are merged later.
  for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
    if (auto value = util::env_var(name)) roots.push_back(std::move(*value));
  }
  std::string letters;
  const std::uint32_t mask = os::session::logical_drives();
  for (int i = 0; i < 26; ++i) {
    // Bit 0 stands for A, bit 1 for B and so on: a mask of 12 has bits 2 and 3 set and gives "CD".
    if (mask & (1u << i)) letters.push_back(static_cast<char>('A' + i));
  }
  for (auto& folder : program_files_candidates(roots, fixed_drive_letters(letters))) {
    raw.push_back({std::move(folder), CandidateSource::Usual});
  }
  return raw;
}

}  // namespace

std::string_view source_json_text(CandidateSource source) {
  switch (source) {
    case CandidateSource::Samp: return "samp";
    case CandidateSource::Rockstar: return "rockstar";
    case CandidateSource::Uninstall: return "uninstall";
    case CandidateSource::Steam: return "steam";
    case CandidateSource::Usual: return "usual";
  }
  // Reached only by a value outside the enum, such as one made by a cast. The switch has no
  // default case, so a compiler can warn when a new source is not handled.
  return "usual";
}

std::string_view source_log_name(CandidateSource source) {
  switch (source) {
    case CandidateSource::Samp: return "Samp";
    case CandidateSource::Rockstar: return "Rockstar";
    case CandidateSource::Uninstall: return "Uninstall";
    case CandidateSource::Steam: return "Steam";
    case CandidateSource::Usual: return "Usual";
  }
  return "Usual";
}

// Accepts "Grand Theft Auto San Andreas" in any case but refuses "San Andreas Multiplayer", whose
// folder is not the game's own entry.
bool is_gta_uninstall_name(std::string_view display_name) {
  const std::string lower = util::unicode_lowercase(display_name);
  return lower.contains("san andreas") && !lower.contains("multiplayer") && !lower.contains("sa-mp");
}

// Tries the most direct value first: the install location as it stands, without outer quotes, then
// the folder of the display icon's executable, then that of the uninstall command. Only the last
// two go through executable_folder, so the drive root rule does not apply to an install location.
std::optional<std::string> uninstall_folder(std::string_view install_location, std::string_view display_icon,
                                            std::string_view uninstall_string) {
  std::string_view location = util::trim(install_location);
  while (location.starts_with('"')) location.remove_prefix(1);
  while (location.ends_with('"')) location.remove_suffix(1);
  if (!location.empty()) return std::string(location);
  if (auto folder = executable_folder(display_icon)) return folder;
  return executable_folder(uninstall_string);
}

// Reads only the "path" lines of Steam's library list, without parsing its nesting. Exact repeats
// are dropped here; spellings that differ but share a path key are left to steam_candidates.
std::vector<std::string> parse_library_folders(std::string_view vdf_text) {
  std::vector<std::string> out;
  util::LineWalk lines(vdf_text);
  while (auto line = util::next_line(lines)) {
    // Splitting a line such as "path" "D:\\Steam" at its quotes gives an empty piece, path, the
    // gap and D:\\Steam, so the key is piece 1 and the value piece 3. Lines with fewer than four
    // pieces, such as braces or a lone section name, are skipped.
    util::SplitWalk pieces(util::trim(*line), U'"');
    std::array<std::string_view, 4> first{};
    std::size_t count = 0;
    while (count < first.size()) {
      auto piece = util::next_piece(pieces);
      if (!piece) break;
      first[count++] = *piece;
    }
    if (count < 4 || util::ascii_lowercase(first[1]) != "path" || first[3].empty()) continue;
    std::string value;
    const std::string_view raw = first[3];
    for (std::size_t i = 0; i < raw.size(); ++i) {
      value.push_back(raw[i]);
      // The file writes a backslash as two. The first was just copied and the second is stepped
      // over, so D:\\Steam becomes D:\Steam; a single backslash stays as it is.
      if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '\\') ++i;
    }
    if (std::find(out.begin(), out.end(), value) == out.end()) out.push_back(std::move(value));
  }
  return out;
}

std::vector<std::string> steam_candidates(std::string_view steam_root,
                                          const std::optional<std::string>& library_folders_vdf) {
  std::vector<std::string> libraries{std::string(steam_root)};
  // The root's key goes in first, so the list's own entry for the main library is not added twice.
  // Both lists grow together, with keys used only for comparing.
  std::vector<std::string> keys{client::path_key(steam_root)};
  if (library_folders_vdf) {
    for (auto& library : parse_library_folders(*library_folders_vdf)) {
      std::string key = client::path_key(library);
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
      keys.push_back(std::move(key));
      libraries.push_back(std::move(library));
    }
  }
  std::vector<std::string> folders;
  for (const auto& library : libraries) {
    folders.push_back(fmt::format("{}\\{}", trim_trailing_separators(library), STEAM_GAME_FOLDER));
  }
  return folders;
}

std::vector<std::string> program_files_candidates(std::span<const std::string> roots,
                                                  std::string_view drive_letters) {
  std::vector<std::string> folders;
  for (const auto& root : roots) {
    for (const auto name : PROGRAM_FILES_NAMES) {
      folders.push_back(fmt::format("{}\\{}", trim_trailing_separators(root), name));
    }
  }
  for (char letter : drive_letters) {
    // Upper-casing makes the offered paths look the same whichever case the caller passes.
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    for (const auto name : DRIVE_NAMES) folders.push_back(fmt::format("{}:\\{}", letter, name));
  }
  return folders;
}

std::string fixed_drive_letters(std::string_view drive_letters) {
  std::string fixed;
  for (const char letter : drive_letters) {
    // Keeps network, removable and optical drives out of the guesses. The trailing backslash
    // matters, since Windows asks for the root folder when it reports a drive's type.
    if (os::session::drive_type(fmt::format("{}:\\", letter)) == os::session::DriveType::Fixed) {
      fixed.push_back(letter);
    }
  }
  return fixed;
}

// No size means no candidate: dedupe_candidates drops a folder when this gives none, so a leftover
// registry entry or a guessed folder without the game disappears there.
std::optional<std::uint64_t> gta_exe_size(std::string_view folder) {
  auto meta = os::fs::metadata(os::fs::join(folder, "gta_sa.exe"));
  if (!meta || meta->is_dir || meta->is_reparse_point || !meta->is_file) return std::nullopt;
  return meta->size;
}

std::vector<GtaCandidate> dedupe_candidates(std::span<const RawCandidate> raw, const ExeProbe& probe) {
  struct Kept {
    GtaCandidate candidate;
    std::string key;
    std::string lower;
  };
  std::vector<Kept> kept;
  for (const auto& item : raw) {
    const auto size = probe(item.path);
    // The probe runs before the merge, so a folder without the executable never takes a place in
    // the list.
    if (!size) continue;
    std::string key = client::path_key(item.path);
    auto same = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.key == key; });
    if (same != kept.end()) {
      // The enum's order is the ranking, so the smaller value is the better source: Usual (4)
      // merged with Samp (0) becomes Samp.
      same->candidate.source = std::min(same->candidate.source, item.source);
      continue;
    }
    // The probe used the path as found, while the stored copy is made valid UTF-8, because
    // nlohmann's JSON dump throws on invalid text by default. The version is judged by the exact
    // size alone.
    GtaCandidate candidate{util::to_valid_utf8(item.path), item.source, *size, *size == GTA_US_1_0_SIZE};
    // Computed once per folder, so the sort does not lower-case paths at each comparison.
    std::string lower = util::unicode_lowercase(candidate.path);
    kept.push_back({std::move(candidate), std::move(key), std::move(lower)});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    // When only one of the two is 1.0 US, a goes first exactly when it is that one. A 1.0 US
    // folder from Usual therefore comes before another version from Samp.
    if (a.candidate.us_1_0 != b.candidate.us_1_0) return a.candidate.us_1_0;
    if (a.candidate.source != b.candidate.source) return a.candidate.source < b.candidate.source;
    return a.lower < b.lower;
  });
  std::vector<GtaCandidate> out;
  out.reserve(kept.size());
  for (auto& k : kept) out.push_back(std::move(k.candidate));
  return out;
}

// Folder paths are left out of the line; only source and version class appear. An empty list gives
// the prefix alone.
std::string candidates_log_text(std::span<const GtaCandidate> candidates) {
  std::string text = "gta folder candidates: ";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i) text += ", ";
    text += fmt::format("{}/{}", source_log_name(candidates[i].source),
                        candidates[i].us_1_0 ? "1.0_us" : "other");
  }
  return text;
}

nlohmann::ordered_json candidates_json(std::span<const GtaCandidate> candidates) {
  // Starting from an explicit array makes an empty result "[]" instead of null; the ordered type
  // keeps the fields in the order they are set.
  auto list = nlohmann::ordered_json::array();
  for (const auto& c : candidates) {
    nlohmann::ordered_json j;
    j["path"] = c.path;
    j["source"] = source_json_text(c.source);
    j["exe_size"] = c.exe_size;
    j["us_1_0"] = c.us_1_0;
    list.push_back(std::move(j));
  }
  return list;
}

std::vector<GtaCandidate> find_gta_candidates() {
  const auto raw = collect_raw_candidates();
  auto candidates = dedupe_candidates(raw, [](std::string_view folder) { return gta_exe_size(folder); });
  log::log(candidates_log_text(candidates));
  return candidates;
}

}  // namespace ruvo::gamedir
