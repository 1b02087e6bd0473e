// The install module: the installed-files record (installed.json in the product folder).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace ruvo::install {

struct InstalledFile {
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hexadecimal; not checked when reading
  friend bool operator==(const InstalledFile&, const InstalledFile&) = default;
};

struct Installed {
  std::uint64_t manifest_version = 0;
  // Key: path relative to the GTA folder as written ('\' separators); byte order.
  std::map<std::string, InstalledFile> files;
  friend bool operator==(const Installed&, const Installed&) = default;
};

// Reads installed.json; a key that occurs twice in `files` keeps its later value. The error
// text ends with " at line L column C".
std::expected<Installed, std::string> installed_from_json(std::string_view bytes);
// Pretty text (two-space indent): manifest_version first, files in key order.
std::string installed_to_json(const Installed& installed);

}  // namespace ruvo::install

namespace ruvo::install {

// The files the game loads as code: "samp.dll", "dinput8.dll", "ruvo/config/patches.json"
// and every ".dll" below "ruvo/bin/" (either separator, ASCII case ignored).
bool is_code_file(std::string_view path);

}  // namespace ruvo::install

// How the download workers fetch, write and report. The file server's client carries out
// FileFetcher (http::FilesClient); the workers bring the sink.
#include <functional>

#include "util/util.h"
#include "os/io_error.h"

namespace ruvo::install {

// One file's progress as the collector sees it.
struct ProgressEvent {
  std::string path;        // the entry's path as listed
  std::uint64_t done = 0;  // bytes of this file so far
  std::uint64_t total = 0; // the listed size
  friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};

// A byte sink that takes whole chunks.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `chunk` or fails; a refusal (such as a size limit) is an error too.
  virtual os::IoResult<void> write_all(std::string_view chunk) = 0;
};

// The writer into one partial file, which a download may start over.
class DownloadSink : public Writer {
 public:
  // Truncates to empty and counts again from zero.
  virtual os::IoResult<void> restart() = 0;
};

// Body bytes the sink holds so far, counted from the start of the file.
using ByteProgress = std::function<void(std::uint64_t)>;

// Called from several worker threads at once; keeps no state between calls.
class FileFetcher {
 public:
  virtual ~FileFetcher() = default;
  // The file from byte 0 into `out`.
  virtual os::IoResult<void> fetch(std::string_view path, Writer& out,
                                   const ByteProgress& progress) const = 0;
  // The file from `offset` on; restarts `sink` first when the server sends the whole file.
  virtual os::IoResult<void> fetch_from(std::string_view path, std::uint64_t offset,
                                        DownloadSink& sink,
                                        const ByteProgress& progress) const = 0;
};

}  // namespace ruvo::install

// ---- File hashing and the hash cache ----
#include <array>
#include <optional>
#include <utility>

struct evp_md_ctx_st;

namespace ruvo::install {

// Streaming SHA-256 (OpenSSL EVP), the one hasher of the launcher. Not copyable; a hasher
// that cannot get memory from OpenSSL stops the program, as any failed allocation would.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed so far; the hasher then starts over empty.
  std::array<std::uint8_t, 32> finish();
  // finish() as 64 lower-case hexadecimal characters.
  std::string finish_hex();

 private:
  evp_md_ctx_st* ctx_;
};

// The result of digesting a present file.
struct FileDigest {
  std::uint64_t size = 0;  // bytes read and digested
  bool stable = false;     // size and last-write time held still while it was read
  std::uint64_t modified = 0;  // last-write time before reading (100 ns units)
  std::string sha256;          // lower-case hexadecimal
  friend bool operator==(const FileDigest&, const FileDigest&) = default;
};

// Reads the file once through a 64 KiB buffer. None when the file does not exist.
os::IoResult<std::optional<FileDigest>> hash_file(std::string_view path);
// Bytes digested by hash_file on the calling thread since it started; never reset.
std::uint64_t hashed_bytes();
// (size, sha256), reading the file only when its size or last-write time differ from what
// this process last digested for the same path. None when the file does not exist.
os::IoResult<std::optional<std::pair<std::uint64_t, std::string>>> hash_file_cached(
    std::string_view path);

#ifdef RUVO_TEST_HOOKS
// Test builds only: called by hash_file after each chunk is digested, with the path and the
// bytes digested so far, so a test can change the file while it is being read. Empty: none.
void set_hash_chunk_hook(std::function<void(std::string_view path, std::uint64_t done)> hook);
#endif

}  // namespace ruvo::install

// ---- Installed-files store, update planning, pre-launch verification, update check ----
#include <map>
#include <set>
#include <span>
#include <variant>
#include <vector>

#include "manifest/manifest.h"

namespace ruvo::http {
struct FilesClient;
}

namespace ruvo::install {

// The record below the GTA folder, and its temporary name while it is being saved.
inline constexpr std::string_view INSTALLED_REL_PATH = "RUVO\\installed.json";
inline constexpr std::string_view INSTALLED_TMP_REL_PATH = "RUVO\\installed.json.tmp";
// A partial download lies beside its target under the target's name plus this suffix.
inline constexpr std::string_view PART_SUFFIX = ".ruvo-part";

using util::manifest_path_key;
// The record key: '/' as '\', case kept.
std::string record_key(std::string_view path);

// installed.json of the GTA folder; the empty record when it does not exist (nothing is
// created). A record that is not valid JSON of the right shape is InvalidData.
os::IoResult<Installed> load_installed(std::string_view gta_dir);
// Creates RUVO when missing and replaces installed.json through installed.json.tmp; the
// new bytes reach the disk before the rename publishes them.
os::IoResult<void> save_installed(const Installed& installed, std::string_view gta_dir);
// Fails with PermissionDenied "refusing symlink or junction: {}" when any entry on the way
// from `base` (not examined) along `rel` is a link or other reparse point; stops at the
// first entry that does not exist.
os::IoResult<void> ensure_no_links(std::string_view base, std::string_view rel);
// The safe relative form of a listed path ('\' separators), or InvalidData "unsafe path: {}".
os::IoResult<std::string> checked_rel_path(std::string_view path);
// Link check, delete whatever file is at base\rel, create it new and write `bytes` (not
// flushed).
os::IoResult<void> write_new_file(std::string_view base, std::string_view rel,
                                  std::string_view bytes);
// "<folder>\<name>.ruvo-part" beside `target`.
std::string part_path(std::string_view target);

// One step of an install plan.
struct PlanItem {
  struct Fetch {
    manifest::Entry entry;  // exactly as listed
    friend bool operator==(const Fetch&, const Fetch&) = default;
  };
  struct Remove {
    std::string path;  // as the remove list or the record key spells it
    friend bool operator==(const Remove&, const Remove&) = default;
  };
  std::variant<Fetch, Remove> step;

  static PlanItem fetch(manifest::Entry entry) { return PlanItem{Fetch{std::move(entry)}}; }
  static PlanItem remove(std::string path) { return PlanItem{Remove{std::move(path)}}; }
  // The entry of a Fetch step, or null.
  const manifest::Entry* fetched() const {
    const auto* f = std::get_if<Fetch>(&step);
    return f ? &f->entry : nullptr;
  }
  // The path of a Remove step, or null.
  const std::string* removed() const {
    const auto* r = std::get_if<Remove>(&step);
    return r ? &r->path : nullptr;
  }
  friend bool operator==(const PlanItem&, const PlanItem&) = default;
};

// Every Fetch step in manifest order, then every Remove step in manifest path key order.
// Empty: nothing to do.
using InstallPlan = std::vector<PlanItem>;

// What must be downloaded and what recorded files must go. `full` re-hashes plain files
// instead of trusting the record and their size. Writes nothing.
os::IoResult<InstallPlan> plan_update(const manifest::Manifest& manifest,
                                      std::string_view gta_dir, const Installed& installed,
                                      bool full);
// Records plain (non-code) files that are present with the listed size and digest; the
// number recorded. Only a read error while hashing stops it.
os::IoResult<std::uint32_t> adopt_present_files(const manifest::Manifest& manifest,
                                                std::string_view gta_dir, Installed& installed);
// Bytes the plan's Fetch steps still need, after what their partial downloads hold.
std::uint64_t remaining_bytes(const InstallPlan& plan, std::string_view gta_dir);

// The manifest path keys of the listed files.
std::set<std::string> manifest_path_set(std::span<const manifest::Entry> files);
// Whether the record has an entry under the record key of `path`.
bool in_installed_map(const Installed& installed, std::string_view path);

// A walk over the manifest's remove list that gives only the paths the record lists.
struct RemovalWalk {
  RemovalWalk(std::span<const std::string> remove, const Installed& installed)
      : remove(remove), installed(&installed) {}
  std::span<const std::string> remove;
  const Installed* installed;
  std::size_t pos = 0;
};
// (manifest path key, path as listed) of the next recorded path, or none at the end.
std::optional<std::pair<std::string, std::string>> next_removal(RemovalWalk& walk);
std::vector<std::pair<std::string, std::string>> collect_removals(RemovalWalk walk);
// One Remove step per entry, in key order.
void extend_plan_from_map(std::map<std::string, std::string> removals, InstallPlan& plan);

// The listed paths (in manifest order) of code files and `check` entries that are missing,
// unreadable, behind a link, unsafe or different; none when all are right. Never fails.
std::optional<std::vector<std::string>> verify_files(const manifest::Manifest& manifest,
                                                     std::string_view gta_dir);
// Same relative path: '/' as '\', ASCII letters compared without case.
bool same_rel_path(std::string_view a, std::string_view b);
// The candidates that this run installed (`run_paths`) and that can no longer be opened or
// read, in candidate order.
std::vector<std::string> unreadable_listed_targets(std::string_view gta_dir,
                                                   std::span<const std::string> candidates,
                                                   std::span<const std::string> run_paths);

// Leftover partial downloads: the folders of RUVO that are scanned, in this order.
inline constexpr std::array<std::string_view, 11> PART_SCAN_FOLDERS = {
    "anim", "art", "artwork", "audio", "bin", "data", "gfx", "packs", "tools", "vehicles",
    "weapons"};

struct CleanupResult {
  std::uint32_t count = 0;  // part files deleted
  std::uint64_t bytes = 0;  // bytes they held
  friend bool operator==(const CleanupResult&, const CleanupResult&) = default;
};
// Deletes the .ruvo-part files below the scan folders whose target is no longer listed, or
// whose target is complete and recorded. Never fails: whatever cannot be read is skipped.
CleanupResult clean_stale_parts(const manifest::Manifest& manifest, std::string_view gta_dir,
                                const Installed& installed);
// (manifest path key, entry) of each entry, appended in order.
void entry_keys(std::span<const manifest::Entry> entries,
                std::vector<std::pair<std::string, const manifest::Entry*>>& out);
// A folder the clean-up scans.
struct PartScanItem {
  std::string path;  // absolute
  std::string rel;   // "ruvo\<name>..." as logged
  std::uint32_t depth = 0;
  friend bool operator==(const PartScanItem&, const PartScanItem&) = default;
};
// base\RUVO\<name> with the relative text "ruvo\<name>" and depth 0, per name, appended.
void part_path_items(std::string_view base, std::span<const std::string_view> names,
                     std::vector<PartScanItem>& out);

}  // namespace ruvo::install

namespace ruvo::commands {

// The result of an update check: the plan for a later install and the manifest it came from.
struct UpdatePrepared {
  install::InstallPlan plan;
  manifest::Manifest manifest;
};

// The update check: fetch and verify the manifest, adopt present files (quick check only),
// plan, clean leftover parts. The error is the text for the player's message.
std::expected<UpdatePrepared, std::string> prepare_update(std::string_view gta_dir, bool full);
// The same with the file server's client already built.
std::expected<UpdatePrepared, std::string> prepare_update_with(const http::FilesClient& client,
                                                               std::string_view gta_dir,
                                                               bool full);

}  // namespace ruvo::commands
// ---- end of installed-files store, update planning, verification, update check ----

// ---- HD-texture switch (RUVO\config\patches.json of the GTA folder) ----

#include <expected>

namespace ruvo::install {

// patches.json below the GTA folder.
std::string patches_json_path(std::string_view gta_folder);
// "patches" -> "gfx.hd_textures" (one key) -> "enabled" is the JSON value true. Every
// failure reads as false.
bool hd_textures_enabled(std::string_view gta_folder);
// Sets the switch, keeping the rest of the file; a missing or malformed file is replaced by
// a new document. A file that exists but cannot be read fails and stays as it is. The
// error is the text of the failed read, folder creation or write.
std::expected<void, std::string> write_hd_textures(std::string_view gta_folder, bool on);

}  // namespace ruvo::install

namespace ruvo::commands {

// The set_hd_textures command: "GTA 폴더를 먼저 고르세요." without a usable GTA folder,
// else install::write_hd_textures.
std::expected<void, std::string> set_hd_textures(const std::optional<std::string>& gta_folder, bool on);

}  // namespace ruvo::commands

// ---- Download workers, applying a plan, the install run and its failures ----
#include <atomic>
#include <chrono>
#include <cstddef>

#include "events/events.h"

namespace ruvo::install {

// How a file's transient failures are retried and when the whole run gives up.
struct RetryPolicy {
  // The wait before each retry, in order; its length is the number of retries per file.
  std::vector<std::chrono::milliseconds> delays;
  // The run is cancelled when this many files have failed.
  std::uint32_t max_failed = 5;
  // 1 s, 3 s, 8 s, 20 s and 5 failed files.
  static RetryPolicy standard();
};

// One file that failed after its retries.
struct Failure {
  fault::DownloadFaultKind fault;
  std::string file;  // the entry's path as listed
  std::string raw;   // the last error's text
  friend bool operator==(const Failure&, const Failure&) = default;
};
// `Failure { fault: Http(404), file: "a.dll", raw: "HTTP 404 for a.dll?v=..." }`.
std::string debug_string(const Failure& failure);

using ProgressCallback = std::function<void(const ProgressEvent&)>;

// What the workers of one run share; only ever read and advanced atomically.
struct WorkerShared {
  std::atomic<std::size_t> next{0};       // the next item to take
  std::atomic<bool> cancel{false};        // only goes from false to true
  std::atomic<std::uint32_t> failed{0};   // files that failed, NoSpace not counted
};

// What the collector gathered.
struct WorkerOutcome {
  std::uint32_t finished = 0;
  std::vector<Failure> failures;  // in arrival order
};

inline constexpr std::size_t MAX_DOWNLOAD_WORKERS = 8;

// Downloads, verifies and puts in place every item with up to eight worker threads. The
// calling thread collects: it alone calls `progress`, records finished files in
// `installed` and saves it after every 100th. Every worker has ended when it returns.
WorkerOutcome run_workers(std::span<const manifest::Entry> items, std::string_view gta_dir,
                          const FileFetcher& fetcher, const RetryPolicy& policy,
                          Installed& installed, WorkerShared& shared,
                          const ProgressCallback& progress);

// Why applying a plan failed.
struct InstallError {
  struct NotWritable {  // the write probe could not create the folder or its file
    std::string text;
    friend bool operator==(const NotWritable&, const NotWritable&) = default;
  };
  struct Io {  // any other file error of the run, in its own words
    std::string text;
    friend bool operator==(const Io&, const Io&) = default;
  };
  struct Download {  // files failed to download or be put in place
    std::uint32_t failed = 0;
    Failure first;  // the failure that arrived first
    friend bool operator==(const Download&, const Download&) = default;
  };
  std::variant<NotWritable, Io, Download> value;
  friend bool operator==(const InstallError&, const InstallError&) = default;
};
// NotWritable("..."), Io("...") or Download { failed: N, first: Failure { ... } }.
std::string debug_string(const InstallError& error);

// Byte totals of one run, from which progress events are computed.
struct ProgressTotals {
  std::map<std::string, std::uint64_t> done;  // bytes done per listed path
  std::uint64_t all_total = 0;
  std::uint64_t all_done = 0;
  std::uint32_t files_done = 0;
};
ProgressTotals progress_totals_new(std::uint64_t all_total);
// Applies one event; returns all_done, at most all_total.
std::uint64_t progress_update(ProgressTotals& totals, const ProgressEvent& event);

// Proves RUVO can be written: creates it, writes and deletes RUVO\.write-probe.
std::expected<void, InstallError> write_probe(std::string_view gta_dir);

// Carries out a plan: write probe, downloads, removals of recorded files, final save.
std::expected<void, InstallError> apply_plan(const InstallPlan& plan, std::string_view gta_dir,
                                             const FileFetcher& fetcher, Installed& installed,
                                             const ProgressCallback& progress);
std::expected<void, InstallError> apply_plan_with_policy(const InstallPlan& plan,
                                                         std::string_view gta_dir,
                                                         const FileFetcher& fetcher,
                                                         Installed& installed,
                                                         const ProgressCallback& progress,
                                                         const RetryPolicy& policy);

// The listed paths of the Fetch steps, in plan order.
std::vector<std::string> entry_paths(const InstallPlan& plan);
// Whether the file at a listed path cannot be opened or its first byte read; an unsafe
// path is never reported.
bool target_unreadable(std::string_view gta_dir, std::string_view path);
// The paths, in order, that target_unreadable reports.
std::vector<std::string> unreadable_targets(std::string_view gta_dir,
                                            std::span<const std::string> paths);

// The launch's decision after the manifest fetch.
struct LaunchUpdateStatus {
  struct UpToDate {
    friend bool operator==(const UpToDate&, const UpToDate&) = default;
  };
  struct Offline {  // no manifest: start with what is installed
    std::string text;
    friend bool operator==(const Offline&, const Offline&) = default;
  };
  struct NeedsUpdate {
    InstallPlan plan;
    friend bool operator==(const NeedsUpdate&, const NeedsUpdate&) = default;
  };
  struct Failed {  // a manifest arrived and must not be used: stop
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  std::variant<UpToDate, Offline, NeedsUpdate, Failed> value;
  friend bool operator==(const LaunchUpdateStatus&, const LaunchUpdateStatus&) = default;
};
os::IoResult<LaunchUpdateStatus> launch_update_status(
    const std::expected<manifest::Manifest, commands::ManifestFetchError>& fetched,
    std::string_view gta_dir, const Installed& installed);

}  // namespace ruvo::install

namespace ruvo::commands {

// How an install run failed: the player's message and the launch report's code
// ("dl_..." by fault kind, "av_removed", or empty).
struct InstallFailure {
  std::string message;
  std::string_view code;
  friend bool operator==(const InstallFailure&, const InstallFailure&) = default;
};

// The payload of install://progress; the pack prefetch leaves out the file counts.
struct InstallProgressPayload {
  std::string file;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t all_done = 0;
  std::uint64_t all_total = 0;
  std::optional<std::uint32_t> files_done;
  std::optional<std::uint32_t> files_total;
  // With the file counts (the install run) the keys in byte order; without them (the pack
  // prefetch) file, done, total, all_done, all_total.
  nlohmann::ordered_json to_json() const;
};

inline constexpr std::string_view INSTALL_PROGRESS_EVENT = "install://progress";

// What the progress emitter of one install run is bound to.
struct InstallProgressState {
  install::ProgressTotals totals;
  std::chrono::steady_clock::time_point last_event;
  std::uint64_t all_total = 0;
  std::uint32_t files_total = 0;
};
// A run's state: nothing done, the last event one second ago so the first one is emitted.
InstallProgressState install_progress_state(std::uint64_t all_total, std::uint32_t files_total,
                                            std::chrono::steady_clock::time_point now);
// Applies the event and emits install://progress when a file finished or 100 ms passed
// since the last emitted event. A failed emission is ignored.
void emit_install_progress(InstallProgressState& state, events::EventSink& sink,
                           const install::ProgressEvent& event,
                           std::chrono::steady_clock::time_point now);
void emit_install_progress(InstallProgressState& state, events::EventSink& sink,
                           const install::ProgressEvent& event);

// Megabytes an install must find free: the bytes to fetch rounded up to whole MB, plus 500.
std::uint64_t install_space_needed_mb(std::uint64_t remaining_bytes);

// What a run may be given instead of the built-in parts (tests, the benchmark).
struct InstallRunOptions {
  install::RetryPolicy policy = install::RetryPolicy::standard();
  // The file server's base URL; none: the built-in endpoints' files_base.
  std::optional<std::string> files_base;
  // Free megabytes of a folder's volume; empty: client::free_space.
  std::function<std::optional<std::uint64_t>(std::string_view)> free_space;
};

// One install run: free-space check, download and install with progress events, then the
// check that what was written is still there. Blocking; the caller holds the work lock.
std::expected<void, InstallFailure> run_install(events::EventSink& sink, std::string_view gta_dir,
                                                const install::InstallPlan& plan);
std::expected<void, InstallFailure> run_install_with(events::EventSink& sink,
                                                     std::string_view gta_dir,
                                                     const install::InstallPlan& plan,
                                                     const InstallRunOptions& options);

}  // namespace ruvo::commands
// ---- end of download workers, applying a plan, the install run ----
