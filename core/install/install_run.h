// One install run of the launcher: free space, download with progress events, check after.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "events/events.h"
#include "install/apply.h"
#include "install/plan.h"
#include "install/workers.h"
#include <nlohmann/json.hpp>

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
