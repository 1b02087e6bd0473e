// Carrying out an install plan in the GTA folder, the progress totals of a run, and the
// launch's decision after the manifest fetch.
#include <fmt/format.h>

#include "http/sink.h"
#include "install/apply.h"
#include "install/installed_record.h"
#include "install/plan.h"
#include "install/store.h"
#include "install/workers.h"
#include "log/log.h"
#include "os/fs.h"
#include "util/util.h"

namespace ruvo::install {

namespace fs = os::fs;

namespace {

inline constexpr std::string_view PROBE_REL_PATH = "RUVO\\.write-probe";

// Merges several lambdas into one callable for std::visit, which picks the one that takes the
// alternative held. An alternative that no lambda accepts fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string debug_string(const InstallError& error) {
  return std::visit(
      Overloaded{
          [](const InstallError::NotWritable& e) {
            return fmt::format("NotWritable({})", util::debug_quoted(e.text));
          },
          [](const InstallError::Io& e) {
            return fmt::format("Io({})", util::debug_quoted(e.text));
          },
          [](const InstallError::Download& e) {
            return fmt::format("Download {{ failed: {}, first: {} }}", e.failed,
                               debug_string(e.first));
          },
      },
      error.value);
}

ProgressTotals progress_totals_new(std::uint64_t all_total) {
  ProgressTotals totals;
  totals.all_total = all_total;
  return totals;
}

// event.done is the file's running count, not an increment, so the file's last count is taken off
// before the new one is added: with all_done at 500, a file going from 200 to 300 gives 600. A
// further event for a file already at its size does not count it as finished again.
std::uint64_t progress_update(ProgressTotals& totals, const ProgressEvent& event) {
  const auto [slot, added] = totals.done.try_emplace(event.path, 0);
  const std::uint64_t replaced = slot->second;
  slot->second = event.done;
  totals.all_done = totals.all_done - replaced + event.done;  // wraps: a restart lowers it
  // An empty file is finished by its first event; any other once it reaches its size.
  if (event.done >= event.total && (replaced < event.total || added)) ++totals.files_done;
  // Holds the figure at the total if more arrives than was planned. all_done itself stays
  // uncapped, so that later subtractions still come out right.
  return std::min(totals.all_done, totals.all_total);
}

// Finds out whether the RUVO folder can be written by creating and deleting a small file in it.
// Trouble with links is reported as Io; a folder or file that cannot be made or deleted is
// NotWritable.
std::expected<void, InstallError> write_probe(std::string_view gta_dir) {
  // Comes before the folder is created, so that none is made on the far side of a link.
  if (auto checked = ensure_no_links(gta_dir, "RUVO"); !checked) {
    return std::unexpected(InstallError{InstallError::Io{checked.error().text()}});
  }
  const std::string folder = fs::join(gta_dir, "RUVO");
  if (auto made = fs::create_dir_all(folder); !made) {
    return std::unexpected(InstallError{
        InstallError::NotWritable{fmt::format("{}: {}", folder, made.error().text())}});
  }
  const std::string probe = fs::join(gta_dir, PROBE_REL_PATH);
  auto written = write_new_file(gta_dir, PROBE_REL_PATH, "ok");
  if (written) {
    // A probe that can be written but not deleted fails as well, since an update also has to
    // delete files.
    if (auto removed = fs::remove_file(probe); !removed) {
      return std::unexpected(InstallError{
          InstallError::NotWritable{fmt::format("{}: {}", probe, removed.error().text())}});
    }
    return {};
  }
  if (written.error().kind == os::ErrorKind::PermissionDenied) {
    // When the probe's own path is a reparse point, the denial is put down to the link and not to
    // the folder's permissions.
    if (auto meta = fs::symlink_metadata(probe); meta && meta->is_reparse_point) {
      return std::unexpected(InstallError{InstallError::Io{written.error().text()}});
    }
  }
  return std::unexpected(InstallError{
      InstallError::NotWritable{fmt::format("{}: {}", probe, written.error().text())}});
}

namespace {

// Deletes the plan's removals that the record lists; the first failure stops them.
std::expected<void, InstallError> apply_removals(const InstallPlan& plan, std::string_view gta_dir,
                                                 Installed& installed) {
  for (const PlanItem& item : plan) {
    const std::string* path = item.removed();
    if (path == nullptr) continue;
    const std::string key = record_key(*path);
    // Only what the record lists is ever deleted.
    if (!installed.files.contains(key)) continue;
    auto rel = checked_rel_path(*path);
    if (!rel) return std::unexpected(InstallError{InstallError::Io{rel.error().text()}});
    // Checked ahead of the deletion, which could otherwise follow a linked folder out of gta_dir.
    if (auto checked = ensure_no_links(gta_dir, *rel); !checked) {
      return std::unexpected(InstallError{InstallError::Io{checked.error().text()}});
    }
    // A file that is already gone counts as deleted, and its entry leaves the record too.
    if (auto removed = fs::remove_file(fs::join(gta_dir, *rel));
        !removed && removed.error().kind != os::ErrorKind::NotFound) {
      return std::unexpected(InstallError{InstallError::Io{removed.error().text()}});
    }
    // Erased one at a time after each deletion, so if a later removal fails the record still
    // agrees with what is on disk.
    installed.files.erase(key);
  }
  return {};
}

}  // namespace

std::expected<void, InstallError> apply_plan(const InstallPlan& plan, std::string_view gta_dir,
                                             const FileFetcher& fetcher, Installed& installed,
                                             const ProgressCallback& progress) {
  return apply_plan_with_policy(plan, gta_dir, fetcher, installed, progress,
                                RetryPolicy::standard());
}

// Probes, downloads, removes and saves, in that order. Removals wait until all downloads have
// succeeded, so a failed update does not take old files away while new ones are missing. installed
// is changed in place and saved after a failed download or removal too; an empty plan or a failed
// probe returns before anything is saved.
std::expected<void, InstallError> apply_plan_with_policy(const InstallPlan& plan,
                                                         std::string_view gta_dir,
                                                         const FileFetcher& fetcher,
                                                         Installed& installed,
                                                         const ProgressCallback& progress,
                                                         const RetryPolicy& policy) {
  if (plan.empty()) return {};
  // Stops here with one clear error, where otherwise the downloads would each run into the same
  // folder problem.
  if (auto probed = write_probe(gta_dir); !probed) return probed;

  std::vector<manifest::Entry> fetches;
  for (const PlanItem& item : plan) {
    if (const manifest::Entry* entry = item.fetched()) fetches.push_back(*entry);
  }
  WorkerShared shared;
  WorkerOutcome outcome =
      run_workers(fetches, gta_dir, fetcher, policy, installed, shared, progress);

  std::expected<void, InstallError> result;
  // Carries the number of failed files but the details of the first failure alone.
  if (!outcome.failures.empty()) {
    result = std::unexpected(InstallError{InstallError::Download{
        static_cast<std::uint32_t>(outcome.failures.size()), outcome.failures.front()}});
  } else {
    result = apply_removals(plan, gta_dir, installed);
  }
  auto saved = save_installed(installed, gta_dir);
  // A run that failed keeps its own error; the save only remembers what was finished.
  if (result && !saved) return std::unexpected(InstallError{InstallError::Io{saved.error().text()}});
  return result;
}

// Paths keep the plan's order; removals have no entry and are skipped.
std::vector<std::string> entry_paths(const InstallPlan& plan) {
  std::vector<std::string> out;
  for (const PlanItem& item : plan) {
    if (const manifest::Entry* entry = item.fetched()) out.push_back(entry->path);
  }
  return out;
}

// Tries a real open and a one-byte read. A missing file counts as unreadable because the open
// fails, while a path that checked_rel_path rejects gives false without touching the disk.
bool target_unreadable(std::string_view gta_dir, std::string_view path) {
  auto rel = checked_rel_path(path);
  if (!rel) return false;
  auto file = fs::File::open(fs::join(gta_dir, *rel), fs::OpenMode::Read);
  if (!file) return true;
  char byte = 0;
  return !file->read(std::span<char>(&byte, 1));
}

std::vector<std::string> unreadable_targets(std::string_view gta_dir,
                                            std::span<const std::string> paths) {
  std::vector<std::string> out;
  for (const std::string& path : paths) {
    if (target_unreadable(gta_dir, path)) out.push_back(path);
  }
  return out;
}

// Turns the manifest fetch into the launch's next step. A rejected manifest gives Failed with its
// message, and another fetch error gives Offline, whose text says that the game starts with the
// files already there. With a manifest, an empty plan means UpToDate and any other is handed on in
// NeedsUpdate. An error is returned only when the planning itself fails.
os::IoResult<LaunchUpdateStatus> launch_update_status(
    const std::expected<manifest::Manifest, commands::ManifestFetchError>& fetched,
    std::string_view gta_dir, const Installed& installed) {
  if (!fetched) {
    if (const auto* rejected = std::get_if<commands::Rejected>(&fetched.error())) {
      return LaunchUpdateStatus{LaunchUpdateStatus::Failed{rejected->message}};
    }
    return LaunchUpdateStatus{LaunchUpdateStatus::Offline{
        "업데이트 서버에 연결할 수 없어 지금 있는 파일로 실행합니다."}};
  }
  auto plan = plan_update(*fetched, gta_dir, installed, false);
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (plan->empty()) return LaunchUpdateStatus{LaunchUpdateStatus::UpToDate{}};
  return LaunchUpdateStatus{LaunchUpdateStatus::NeedsUpdate{std::move(*plan)}};
}

}  // namespace ruvo::install
