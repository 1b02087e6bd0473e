/*
 * Runs the stock game-file check and shapes its answer. check_game_files_blocking takes the work
 * lock first, and check_files_cached then takes the cache lock inside it; both stay held until the
 * check ends. A lock that cannot be had or a missing GTA folder ends the job with an error text.
 */
#include "commands/helpers.h"
#include "commands/main_jobs.h"
#include "config/config.h"
#include "util/util.h"

namespace ruvo::commands {

std::string game_check_response(const GameCheckResult& result) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["gta_dir"] = result.gta_dir;
  // The report's JSON text is parsed back so that it nests as an object instead of a quoted
  // string.
  out["report"] = nlohmann::ordered_json::parse(gamecheck::to_json(result.report));
  return compact(out);
}

std::expected<GameCheckResult, std::string> check_files_cached(std::string_view gta_dir,
                                                               GameCheckCacheSlot& cache) {
  GameCheckResult out{.gta_dir = util::to_valid_utf8(gta_dir), .report = {}};
  auto held = cache.lock();
  if (!held) return std::unexpected(held.error());
  out.report = gamecheck::check_files(**held, gta_dir);
  return out;
}

std::expected<GameCheckResult, std::string> check_game_files_blocking(
    const std::shared_ptr<WorkLock>& work_lock, const std::shared_ptr<GameCheckCacheSlot>& cache) {
  auto held = work_lock->lock();
  if (!held) return std::unexpected(held.error());
  const auto gta = gta_dir(load_state());
  if (!gta) return std::unexpected(std::string(GTA_DIR_MISSING));
  return check_files_cached(*gta, *cache);
}

}  // namespace ruvo::commands
