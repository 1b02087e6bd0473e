// The state the commands share while the launcher runs: created once before the window
// opens, handed by reference to every command task. Each value slot has its own lock,
// held only for a copy, a swap or a store; the shared handles are cloned into jobs and
// threads that may outlive the task.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/slot.h"
#include "commands/system_report.h"
#include "gamecheck/gamecheck.h"
#include "install/plan.h"
#include "manifest/manifest.h"
#include "news/news.h"

namespace ruvo::commands {

using CheckCache = Slot<gamecheck::GameCheckCache>;
using ProbeSlot = Slot<SystemReport>;

struct Ctx {
  Ctx() = default;
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;

  // The pending update: absent until a check made one, empty after a successful install.
  Slot<std::optional<install::InstallPlan>> plan;
  // The last manifest fetched and verified in this run.
  Slot<std::optional<manifest::Manifest>> manifest;
  // The version of the manifest `plan` was made from.
  Slot<std::optional<std::uint64_t>> plan_version;
  // Held by every heavy job for its whole run, so heavy jobs never overlap.
  std::shared_ptr<WorkLock> work_lock = std::make_shared<WorkLock>();
  // Verdicts of the stock-file check; locked only inside a job that holds work_lock.
  std::shared_ptr<CheckCache> check_cache = std::make_shared<CheckCache>();
  // The links of the last news feed (all absent at start and after a failed fetch).
  Slot<news::Links> links;
  // Crash keys let through by crash_check in this run (the per-run limit).
  Slot<std::vector<std::string>> crash_seen;
  // Crash keys answered by the player or sent without asking in this run.
  Slot<std::vector<std::string>> crash_answered;
  // Set by stop_wait, cleared when a launch's steps start.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  // Milliseconds the current launch has waited for the game.
  std::shared_ptr<std::atomic<std::uint64_t>> wait_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The background probe's record; the empty record until a probe stored one.
  std::shared_ptr<ProbeSlot> client_probe = std::make_shared<ProbeSlot>();
  // Exchanged with true by get_state: only the first one starts the probe.
  std::atomic<bool> client_probe_started{false};
  // The result word of the current launch's LAA step.
  Slot<std::optional<std::string>> launch_warning;
};

}  // namespace ruvo::commands
