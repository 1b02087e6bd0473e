// The GTA folder, its user files folder and the text steps that read settings lists.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/util.h"

namespace ruvo::gamedir {

struct KeyValue {
  std::string key;         // trimmed, ASCII-lower-cased; may be empty
  std::string_view value;  // trimmed
  friend bool operator==(const KeyValue&, const KeyValue&) = default;
};

// The next piece of the walk that holds "=", split at its first "="; pieces without "="
// are skipped.
std::optional<KeyValue> next_key_value(util::SplitWalk& walk);

}  // namespace ruvo::gamedir

// ---- GTA folder discovery ----

namespace ruvo::gamedir {

// Where a folder was found; a lower value is a more trusted source.
enum class CandidateSource : std::uint8_t { Samp = 0, Rockstar = 1, Uninstall = 2, Steam = 3, Usual = 4 };
// "samp", "rockstar"...: the JSON text.
std::string_view source_json_text(CandidateSource source);
// "Samp", "Rockstar"...: the name in the log.
std::string_view source_log_name(CandidateSource source);

// The size of the version 1.0 US gta_sa.exe.
inline constexpr std::uint64_t GTA_US_1_0_SIZE = 14'383'616;

struct RawCandidate {
  std::string path;
  CandidateSource source = CandidateSource::Usual;
};

struct GtaCandidate {
  std::string path;  // as found: not canonicalised, trailing separators kept
  CandidateSource source = CandidateSource::Usual;
  std::uint64_t exe_size = 0;
  bool us_1_0 = false;
  friend bool operator==(const GtaCandidate&, const GtaCandidate&) = default;
};

// Every GTA San Andreas folder found on the PC, best first; logs one summary line.
std::vector<GtaCandidate> find_gta_candidates();

bool is_gta_uninstall_name(std::string_view display_name);
// Each argument is the registry value's text, empty when missing.
std::optional<std::string> uninstall_folder(std::string_view install_location,
                                            std::string_view display_icon,
                                            std::string_view uninstall_string);
std::vector<std::string> parse_library_folders(std::string_view vdf_text);
std::vector<std::string> steam_candidates(std::string_view steam_root,
                                          const std::optional<std::string>& library_folders_vdf);
std::vector<std::string> program_files_candidates(std::span<const std::string> roots,
                                                  std::string_view drive_letters);
std::string fixed_drive_letters(std::string_view drive_letters);
// The size of the folder's gta_sa.exe when it is a file (links followed).
std::optional<std::uint64_t> gta_exe_size(std::string_view folder);

using ExeProbe = std::function<std::optional<std::uint64_t>(std::string_view folder)>;
// Probes every raw candidate, merges those with the same path key (the first spelling
// and size stay, the best source wins) and sorts: 1.0 US first, then by source, then by
// the lower-cased path.
std::vector<GtaCandidate> dedupe_candidates(std::span<const RawCandidate> raw, const ExeProbe& probe);
// The summary line's text: "gta folder candidates: Samp/1.0_us, Steam/other".
std::string candidates_log_text(std::span<const GtaCandidate> candidates);
// The interface's form: an array of {"path", "source", "exe_size", "us_1_0"}.
nlohmann::ordered_json candidates_json(std::span<const GtaCandidate> candidates);

}  // namespace ruvo::gamedir

// ---- user files folder and folder warnings ----

namespace ruvo::gamedir {

inline constexpr std::string_view USER_FILES_FOLDER = "GTA San Andreas User Files";

// The OneDrive base's Documents, then the profile's; each only when its base is given.
std::vector<std::string> documents_candidates(const std::optional<std::string>& profile_base,
                                              const std::optional<std::string>& onedrive_base);

// Answers whether a path is an existing directory (links followed).
using FolderTest = std::function<bool(std::string_view path)>;
std::optional<std::string> find_user_files_folder(const std::optional<std::string>& known_documents,
                                                  std::span<const std::string> guessed_documents,
                                                  const FolderTest& is_folder);
std::string user_files_log_text(std::string_view chosen, bool from_known_folder,
                                std::span<const std::string> guessed_documents,
                                const FolderTest& is_folder);

// The keys of the folders Controlled Folder Access guards by default: sorted, no
// duplicates, no empty keys.
std::vector<std::string> protected_folder_keys(const std::optional<std::string>& profile,
                                               std::span<const std::string> known_folders);
bool path_within_any(std::string_view path, std::span<const std::string> folder_keys);

// The warnings about a badly placed GTA folder, in the order the interface shows them.
std::vector<std::string> folder_warnings(std::string_view gta_folder, bool protected_folder,
                                         bool writable);

}  // namespace ruvo::gamedir
