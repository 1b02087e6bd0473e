// Applying an install plan, its failures and the launch's decision after the manifest fetch.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "install/installed_record.h"
#include "install/plan.h"
#include "install/workers.h"
#include "manifest/manifest.h"
#include "os/io_error.h"

namespace ruvo::install {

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
