/*
 * Answers questions about folders and files from the environment, the known folders and the disk,
 * asking again at each call so that changes made while the program runs are seen. Lookups that
 * find nothing give none instead of an error. What lasts between calls is the once-only log flag,
 * the outdated-launcher flag and the probe body; the flags are atomics and the body has a mutex,
 * because several threads may reach them. A probe's record goes into the slot held by Ctx.
 */
#include "commands/helpers.h"


#include <fmt/format.h>

#include <array>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "client/known_folders.h"
#include "game/game.h"
#include "game/start_error.h"
#include "gamedir/gamedir.h"
#include "guard/guard.h"
#include "http/http.h"
#include "install/code_files.h"
#include "manifest/path_set.h"
#include "log/log.h"
#include "os/env.h"
#include "os/fs.h"
#include "relocate/relocate.h"
#include "util/util.h"

namespace ruvo::commands {

// The saved folder is tested at each call: once its gta_sa.exe is gone, the registry decides,
// though the saved value stays in the state.
std::optional<std::string> gta_dir(const Saved& saved) {
  if (saved.gta_dir && os::fs::is_file(os::fs::join(*saved.gta_dir, game::GTA_EXE))) return saved.gta_dir;
  return game::gta_dir_from_samp_registry(game::samp_registry());
}

namespace {
bool is_folder(std::string_view path) { return os::fs::is_dir(path); }
}  // namespace

namespace {
std::atomic<bool> user_files_logged{false};
}  // namespace

void log_user_files_once(std::string_view chosen, bool from_known_folder, std::span<const std::string> guessed) {
  // exchange raises the flag and returns its old value in one step, so only one of several threads
  // arriving together gets past this line.
  if (user_files_logged.exchange(true)) return;
  log::log(gamedir::user_files_log_text(chosen, from_known_folder, guessed, is_folder));
}

#ifdef RUVO_TEST_HOOKS
void forget_user_files_logged() { user_files_logged.store(false); }
#endif

std::optional<std::string> gta_user_dir() {
  const std::optional<std::string> known = client::documents_folder();
  std::optional<std::string> profile = util::env_var("USERPROFILE");
  if (!profile) profile = util::env_var("HOME");
  const std::vector<std::string> guessed = gamedir::documents_candidates(profile, util::env_var("OneDrive"));
  std::optional<std::string> found = gamedir::find_user_files_folder(known, guessed, is_folder);
  // A lookup that finds nothing leaves the flag down, so a later successful one can still log.
  if (found) log_user_files_once(*found, known.has_value(), guessed);
  return found;
}

std::optional<std::string> documents_dir() {
  std::optional<std::string> user = gta_user_dir();
  if (!user) return std::nullopt;
  std::string parent = os::fs::parent(*user);
  // An empty parent becomes none, so the caller does not join names onto an empty path.
  if (parent.empty()) return std::nullopt;
  return parent;
}

bool in_protected_folder(std::string_view path, bool protection_on) {
  if (!protection_on) return false;
  const std::vector<std::string> keys =
      gamedir::protected_folder_keys(util::env_var("USERPROFILE"), client::user_known_folders());
  return gamedir::path_within_any(util::to_valid_utf8(path), keys);
}

// For example, the path "Models\A.TXD" with digest "AB12" is stored as "models/a.txd" with "ab12".
// These keys use '/', while manifest path keys use '\', so a key of one form must not be looked up
// among the other.
void manifest_digest_map_extend(std::span<const manifest::Entry> entries, foreign::DigestMap& map) {
  for (const manifest::Entry& entry : entries) {
    std::string key = entry.path;
    for (char& c : key)
      if (c == '\\') c = '/';
    map.insert_or_assign(util::ascii_lowercase(key), util::ascii_lowercase(entry.sha256));
  }
}

std::expected<foreign::DigestMap, std::string> ctx_manifest_path_set(
    Slot<std::optional<manifest::Manifest>>& slot) {
  // The map is filled from lowered copies of the texts, so it can be used after the lock is
  // released.
  return slot.with([](std::optional<manifest::Manifest>& manifest) {
    foreign::DigestMap map;
    if (manifest) manifest_digest_map_extend(manifest->files, map);
    return map;
  });
}

// Code files pass first, whatever the manifest lists. For other files the manifest decides when
// there is one, so an empty set refuses them all; without one, guard::is_samp_file decides. The
// set must hold keys in the form of manifest_path_key, or the lookup misses.
bool virtualstore_file_filter(const std::optional<std::unordered_set<std::string>>& manifest_paths,
                              std::string_view relative_path) {
  const std::string key = util::manifest_path_key(relative_path);
  if (install::is_code_file(key)) return true;
  if (!manifest_paths) return guard::is_samp_file(key);
  return manifest_paths->contains(key);
}

std::optional<std::string> list_crash_dumps(std::string_view folder) {
  auto entries = os::fs::read_dir(folder);
  if (!entries) return std::nullopt;
  // Points into the listing, so it is good only while `entries` lives; the result is joined into a
  // new string before that ends.
  const os::fs::DirEntry* newest = nullptr;
  for (const os::fs::DirEntry& entry : *entries) {
    if (entry.metadata.is_dir) continue;  // a folder is never a dump
    const std::string lower = util::ascii_lowercase(entry.name);
    // The lowered name is compared, so "RUVO_CRASH_1.DMP" counts. Nothing is required between the
    // two parts: "ruvo_crash_.dmp" counts too.
    if (lower.size() < 11 || !lower.starts_with("ruvo_crash_") || !lower.ends_with(".dmp")) continue;
    if (newest == nullptr || entry.metadata.last_write >= newest->metadata.last_write) newest = &entry;
  }
  if (newest == nullptr) return std::nullopt;
  return os::fs::join(folder, newest->name);
}

bool is_folder_writable(std::string_view folder) {
  // The process id keeps two launchers that test the same folder from sharing one probe file.
  const std::string probe = os::fs::join(folder, fmt::format(".ruvo_write_test_{}", os::env::process_id()));
  if (!os::fs::write(probe, "ok")) return false;
  (void)os::fs::remove_file(probe);
  // Only the write decides: a folder that takes the file but refuses to delete it still counts as
  // writable.
  return true;
}

std::optional<std::string> location_class(std::string_view folder, bool skip_program_files) {
  const std::vector<std::string> known = client::user_known_folders();
  std::optional<std::string_view> found = relocate::classify_location(
      util::to_valid_utf8(folder), util::env_var("USERPROFILE"), known, skip_program_files);
  if (!found) return std::nullopt;
  return std::string(*found);
}

bool is_player_folder(std::string_view folder) {
  using os::session::KnownFolder;
  static constexpr std::array KNOWN{KnownFolder::Profile,  KnownFolder::Desktop,        KnownFolder::Documents,
                                    KnownFolder::Downloads, KnownFolder::Pictures,      KnownFolder::Music,
                                    KnownFolder::Videos,    KnownFolder::Favorites,     KnownFolder::RoamingAppData,
                                    KnownFolder::LocalAppData};
  std::vector<std::string> own = client::known_folder_paths(KNOWN);
  // Redirected folders are reported where they are now; these are where they are by default.
  for (const char* base_name : {"USERPROFILE", "OneDrive"}) {
    const std::optional<std::string> base = util::env_var(base_name);
    // Without this, an empty base would add bare names such as "Desktop" to the list.
    if (!base || base->empty()) continue;
    own.push_back(*base);
    for (const char* name : {"Desktop", "Documents", "Downloads"}) own.push_back(os::fs::join(*base, name));
  }
  return relocate::is_one_of(folder, own);
}

std::atomic<bool> LAUNCHER_OUTDATED{false};

void note_launcher_too_old(std::string_view error_text) {
  if (is_launcher_too_old(error_text)) LAUNCHER_OUTDATED.store(true);
}

bool launcher_outdated() { return LAUNCHER_OUTDATED.load(); }

namespace {
std::mutex probe_body_mutex;
// Built at the first call, so it does not depend on the order in which global objects are
// initialised. Callers must hold probe_body_mutex while they use the reference.
ClientProbeBody& probe_body() {
  static ClientProbeBody body;
  return body;
}
}  // namespace

void set_client_probe_body(ClientProbeBody body) {
  std::lock_guard hold(probe_body_mutex);
  probe_body() = std::move(body);
}

void store_probe_record(ProbeSlot& slot, SystemReport record) {
  auto held = slot.lock();
  if (held) **held = std::move(record);
}

std::expected<void, std::string> start_client_probe(Ctx& ctx) {
  ClientProbeBody body;
  {
    // The body is copied under the lock and run outside it, so a slow probe does not block
    // set_client_probe_body. A body set later applies from the next start on.
    std::lock_guard hold(probe_body_mutex);
    body = probe_body();
  }
  // The detached thread may outlast ctx, so it gets its own share of the slot instead of a
  // reference to ctx.
  std::shared_ptr<ProbeSlot> slot = ctx.client_probe;
  try {
    std::thread([slot, body = std::move(body)] {
      // Calling an empty std::function throws, and an exception that leaves a thread ends the
      // process.
      if (!body) return;
      std::optional<SystemReport> report = body();
      if (report) store_probe_record(*slot, std::move(*report));
    }).detach();
  } catch (const std::system_error&) {
    return std::unexpected(std::string("failed to spawn thread"));
  }
  return {};
}

}  // namespace ruvo::commands
