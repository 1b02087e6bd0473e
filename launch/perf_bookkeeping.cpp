/*
 * Compares the folder's d3d9.dll with the distributed build and keeps a streak of failed starts in
 * the saved state. Failures arrive through a detached thread, which keeps the hashing off the
 * caller's thread.
 */
#include "launch/perf_bookkeeping.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "commands/perf_mode.h"
#include "config/state.h"
#include "hash/hash.h"
#include "log/log.h"
#include "os/fs.h"

namespace ruvo::launch {

bool is_distributed_dxvk(std::string_view gta_dir) {
  auto digest = hash::hash_file(os::fs::join(gta_dir, "d3d9.dll"));
  // A file that cannot be read, or that gives no digest, counts as not distributed, so it is never
  // removed here.
  if (!digest || !*digest) return false;
  return (*digest)->sha256 == commands::dxvk_d3d9_sha256();
}

void record_perf_attempt(std::string_view gta_dir, bool success) {
  const std::string dll = os::fs::join(gta_dir, "d3d9.dll");
  if (!is_distributed_dxvk(gta_dir)) {
    // Not performance mode: a leftover streak is cleared, a clear one leaves the file alone.
    if (commands::load_state().perf_streak == 0) return;
    (void)commands::update_state([](commands::Saved& saved) { saved.perf_streak = 0; });
    return;
  }
  (void)commands::update_state([&](commands::Saved& saved) {
    const std::uint32_t old_streak = saved.perf_streak;
    std::uint32_t streak = 0;
    bool revert = false;
    if (!success) {
      // With a streak of 0 a failure stores 1; the next one counts 2, stores 0 and removes the
      // file. A success stores 0.
      const std::uint32_t count = old_streak + 1;
      revert = count >= 2;
      streak = revert ? 0 : count;
    }
    log::log(fmt::format("performance mode attempt: reached_cef_ready={} streak {} -> {} revert={}",
                         success, old_streak, streak, revert));
    saved.perf_streak = streak;
    if (!revert) return;
    if (auto removed = os::fs::remove_file(dll)) {
      saved.perf_reverted = true;
      log::log("performance mode switched off automatically (d3d9.dll removed)");
    } else {
      // Back to 1 and not 0, so the very next failure counts 2 again and retries the removal.
      saved.perf_streak = 1;
      log::log(fmt::format("performance mode auto-revert failed, will retry: {}",
                           removed.error().text()));
    }
  });
}

void perf_revert_thread(const std::string& gta_dir) { record_perf_attempt(gta_dir, false); }

void start_perf_revert(std::string gta_dir) {
  try {
    // The thread owns its copy of the path, since it can outlive the caller.
    std::thread([dir = std::move(gta_dir)] { perf_revert_thread(dir); }).detach();
  } catch (const std::system_error&) {
    log::log("performance mode bookkeeping skipped: failed to spawn thread");
  }
}

}  // namespace ruvo::launch
