/*
 * Summarises an install plan as counts and as JSON, and runs the check and the installation of an
 * update. Both blocking functions take the work lock first and hold it until they return, so the
 * preparation or installation happens entirely under it.
 */
#include "commands/main_jobs.h"
#include "game/game.h"
#include "install/install_run.h"

namespace ruvo::commands {

UpdateCounts count_plan(const install::InstallPlan& plan) {
  UpdateCounts out;
  for (const install::PlanItem& item : plan) {
    // An item without a fetched entry counts as a removal. Two fetched items of 10 and 5 bytes
    // plus one other give 2 downloads, 15 bytes and 1 removal.
    if (const manifest::Entry* entry = item.fetched()) {
      ++out.downloads;
      out.bytes += entry->size;
    } else {
      ++out.removes;
    }
  }
  return out;
}

std::string update_counts_response(const UpdateCounts& counts) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["downloads"] = counts.downloads;
  out["bytes"] = counts.bytes;
  out["removes"] = counts.removes;
  return compact(out);
}

std::expected<UpdatePrepared, std::string> check_update_blocking(std::string_view gta_dir, bool full,
                                                                 const std::shared_ptr<WorkLock>& work_lock) {
  auto held = work_lock->lock();
  if (!held) return std::unexpected(held.error());
  return prepare_update(gta_dir, full);
}

std::expected<void, std::string> apply_update_blocking(std::string_view gta_dir, events::EventSink& app,
                                                       const std::shared_ptr<WorkLock>& work_lock,
                                                       const install::InstallPlan& plan) {
  auto held = work_lock->lock();
  if (!held) return std::unexpected(held.error());
  // This must come before run_install: when it fails, the installation has not begun.
  if (auto closed = game::ensure_game_closed_for_update(); !closed) return std::unexpected(closed.error());
  if (auto installed = run_install(app, gta_dir, plan); !installed) {
    return std::unexpected(installed.error().message);
  }
  return {};
}

}  // namespace ruvo::commands
