// The blocking jobs of the launch steps. Each job owns its inputs, computes and reports;
// the step sequence alone decides what a result means for the launch. The jobs that hold
// the work lock take it themselves (the *_locked forms below are their bodies).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/laa_patch.h"
#include "events/events.h"
#include "gamecheck/gamecheck.h"
#include "guard/guard.h"
#include "install/apply.h"
#include "install/install_run.h"
#include "install/plan.h"
#include "launch/game_start.h"
#include "manifest/manifest.h"
#include "prefetch/prefetch.h"

namespace ruvo::commands {

inline constexpr std::string_view LAUNCHER_VERSION_TEXT = manifest::LAUNCHER_VERSION;

// What the manifest job found: the verdict and the verified manifest, when one arrived.
struct ManifestStep {
  install::LaunchUpdateStatus status;
  std::optional<manifest::Manifest> manifest;
};

// The SA-MP folder in the user files folder (none: the folder was not found).
std::expected<void, std::string> prepare_samp_user_dir(const std::optional<std::string>& user_files);

// Fetches and verifies the manifest and plans the update in quick mode. An unreachable file
// server is the Offline verdict, a refused manifest Failed; the error is a record or plan
// failure (or a client that cannot be built).
std::expected<ManifestStep, std::string> launch_step_manifest_locked(std::optional<std::uint64_t> stored_version,
                                                                     std::string_view gta_dir);

// Megabytes the preflight wants free for `remaining` bytes still to download.
std::uint64_t preflight_need_mb(std::uint64_t remaining);
// Write probes of the GTA folder and its RUVO folder, then the free space.
std::expected<void, std::string> launch_step_preflight(std::string_view gta_dir, const install::InstallPlan& plan);

std::expected<void, InstallFailure> launch_step_install_locked(const install::InstallPlan& plan,
                                                               std::string_view gta_dir, events::EventSink& sink);

// The code files and `check` entries against the manifest; `installed` are the paths this
// launch's install wrote (an unreadable one among the differing is an antivirus removal).
std::expected<void, InstallFailure> launch_step_verify_locked(const manifest::Manifest& manifest,
                                                              std::string_view gta_dir,
                                                              const std::vector<std::string>& installed);

// Without a manifest: the code files that run as code (not the settings file among them)
// against the digests installed.json recorded for them.
std::expected<void, InstallFailure> launch_step_verify_offline_locked(std::string_view gta_dir);

guard::GuardReport launch_step_guard(std::string_view gta_dir, const std::optional<std::set<std::string>>& own_paths);

std::expected<prefetch::PrefetchStats, std::string> launch_step_runtime_locked(events::EventSink& sink);

std::expected<std::uint32_t, std::string> launch_step_audio();

client::LaaOutcome launch_step_laa(std::string_view gta_dir);

}  // namespace ruvo::commands

namespace ruvo::launch {

// The step laa's reading of the patch: the result word for the report, the warning for
// launch://laa, and the line written first.
struct LaaVerdict {
  std::string word;  // "ok", "already", "skipped_not_us", "failed:{code|unknown}"
  std::optional<std::string> warning;
  std::optional<std::string> line;  // "laa failed: {}" or "laa worker: {}"
  friend bool operator==(const LaaVerdict&, const LaaVerdict&) = default;
};
// The GTA folder lies in Program Files or carries the read-only attribute.
bool folder_in_program_files_or_readonly(std::string_view gta_dir);
LaaVerdict laa_verdict(const client::LaaOutcome& outcome, std::string_view gta_dir);
// The job did not finish.
LaaVerdict laa_join_failure(std::string_view text);

// The decimal text of an exit or error code, "unknown" without one.
std::string exit_code_text(std::optional<std::int32_t> code);

}  // namespace ruvo::launch
