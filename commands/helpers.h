// Small operations that many commands, launch steps and background threads share: which
// GTA folder counts, where the GTA San Andreas User Files folder is, protected and badly
// placed folders, the write test, manifest path keys and digests, the newest crash dump,
// the launcher-too-old flag and the start of the background probe.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "commands/ctx.h"
#include "config/state.h"
#include "foreign/foreign.h"

namespace ruvo::commands {

inline constexpr std::string_view GTA_DIR_MISSING = "GTA 폴더를 먼저 고르세요.";
inline constexpr std::string_view USER_DIR_MISSING = "GTA 사용자 폴더를 찾을 수 없습니다.";

// The GTA folder guard: the saved gta_dir while it holds a file gta_sa.exe, else the
// folder of the SA-MP client's registered gta_sa.exe when that folder holds one. Nothing
// is written back.
std::optional<std::string> gta_dir(const Saved& saved);

// The GTA San Andreas User Files folder: under the Documents known folder, else guessed
// under OneDrive and the profile (USERPROFILE, or HOME). The first lookup in the process
// that finds one logs how ("user files: source=... class=[...]").
std::optional<std::string> gta_user_dir();
// The once-only log line of gta_user_dir; later calls do nothing.
void log_user_files_once(std::string_view chosen, bool from_known_folder, std::span<const std::string> guessed);
#ifdef RUVO_TEST_HOOKS
// Test builds: the next call logs again, as the first of a process does, so that a test
// need not be the first of its process to see the line.
void forget_user_files_logged();
#endif
// The folder that holds the user files folder (the documents folder).
std::optional<std::string> documents_dir();

// Whether the path lies in a folder Controlled Folder Access guards by default; always
// false when the protection is off.
bool in_protected_folder(std::string_view path, bool protection_on);

// Inserts manifest digest key ('\' as '/', ASCII lower case) -> lower-cased sha256; a
// later entry with the same key replaces the earlier one.
void manifest_digest_map_extend(std::span<const manifest::Entry> entries, foreign::DigestMap& map);
// The digest map of the stored manifest (empty without one), built under the slot's lock.
std::expected<foreign::DigestMap, std::string> ctx_manifest_path_set(Slot<std::optional<manifest::Manifest>>& slot);
// Which files the VirtualStore copy-back treats as the product's own.
bool virtualstore_file_filter(const std::optional<std::unordered_set<std::string>>& manifest_paths,
                              std::string_view relative_path);

// The newest "ruvo_crash_*.dmp" file of the folder (by last-write time; on equal times
// the one listed later), or none.
std::optional<std::string> list_crash_dumps(std::string_view folder);

// Writes and deletes ".ruvo_write_test_<pid>" in the folder.
bool is_folder_writable(std::string_view folder);
// "non_ascii", "onedrive", "program_files" (not with skip_program_files), "user_folder"
// or none.
std::optional<std::string> location_class(std::string_view folder, bool skip_program_files);

// A GTA folder that is one of the player's own folders is never moved whole: the player's
// files would go along with the game's.
inline constexpr std::string_view PLAYER_FOLDER_TEXT =
    "GTA 폴더가 문서, 바탕화면 같은 사용자 폴더 자체라서 통째로 옮길 수 없습니다. 게임 파일만 C:\\Games\\GTA San "
    "Andreas 같은 새 폴더에 직접 옮긴 뒤 \"폴더 바꾸기\" 로 고르세요.";
// Whether the folder is itself one of the player's own folders: a known folder of the
// shell (the profile, Desktop, Documents, Downloads...), or the profile (USERPROFILE) or the
// OneDrive folder, or their Desktop, Documents or Downloads.
bool is_player_folder(std::string_view folder);

// Raised once an upload was refused as "launcher_too_old"; never lowered.
extern std::atomic<bool> LAUNCHER_OUTDATED;
// Raises LAUNCHER_OUTDATED when the error text contains "launcher_too_old".
void note_launcher_too_old(std::string_view error_text);
bool launcher_outdated();

// What the background probe thread runs; none stores nothing. Set once at start-up by
// the program (to probe_saved_folders) once it answers its own "--vulkan-probe" start:
// until then the Vulkan child would be a second launcher.
using ClientProbeBody = std::function<std::optional<SystemReport>()>;
void set_client_probe_body(ClientProbeBody body);
// Replaces the slot's record by a finished probe's, unless the slot is poisoned: then the
// new record is dropped and the old one stays. Overlapping probes: the later finisher wins.
void store_probe_record(ProbeSlot& slot, SystemReport record);
// Starts a detached thread that runs the probe and stores its record into
// Ctx.client_probe (unless that lock is poisoned). "failed to spawn thread" when the
// system refuses the thread.
std::expected<void, std::string> start_client_probe(Ctx& ctx);

}  // namespace ruvo::commands
