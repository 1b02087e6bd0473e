/*
 * Follows one started game by polling and sends two reports built from the same hand-off report.
 * The first loop ends on play, exit or timeout and leads to the final report; a second loop then
 * waits only for the exit before the end report. The process handle decides whether the game
 * lives, the status file how far it came. All of this runs on a detached thread that owns its
 * data.
 */
#include "launch/watcher.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "client/boot_state.h"
#include "launch/perf_bookkeeping.h"
#include "launch/report.h"
#include "log/log.h"
#include "os/fs.h"

namespace ruvo::launch {

namespace {

// Status and statistics files are a few hundred bytes; anything huge is not the client's.
constexpr std::uint64_t kClientFileLimit = 4 * 1024 * 1024;

std::optional<std::string> read_client_file(const std::string& path) {
  auto bytes = os::fs::read_limited(path, kClientFileLimit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// A zero wait only polls. Without a handle, or when the wait fails, the game counts as gone, which
// ends both loops.
bool still_running(GameWatch& watch) {
  if (!watch.process) return false;
  auto ended = watch.process->wait(std::chrono::milliseconds(0));
  return ended && !*ended;
}

}  // namespace

nlohmann::json read_client_status(std::string_view gta_dir, std::uint32_t pid) {
  const auto text = read_client_file(client::boot_state_path(gta_dir));
  if (!text) return nullptr;
  return parse_client_status(*text, pid);
}

WatchClock steady_watch_clock() {
  const auto origin = std::chrono::steady_clock::now();
  return WatchClock{[origin] {
                      return std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - origin);
                    },
                    [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

void watch_game(GameWatch watch, const WatchClock& clock) {
  const std::chrono::milliseconds start = clock.elapsed();
  bool perf_booked = false;
  nlohmann::json status;
  std::string stage;
  bool alive = false;
  while (true) {
    // The process is polled before the file is read, so once it has ended the status read next is
    // the last one it wrote.
    alive = still_running(watch);
    status = read_client_status(watch.gta_dir, watch.pid);
    stage = read_stage(status);
    if (!perf_booked && (stage == "in_game" || stage == "cef_ready" || stage == "samp_connected")) {
      record_perf_attempt(watch.gta_dir, true);
      perf_booked = true;
    }
    if (stage == "in_game" || !alive) break;
    const auto watched = clock.elapsed() - start;
    // Whole seconds are compared: 599.9 s truncates to 599 and goes on, 600 s stops.
    if (std::chrono::duration_cast<std::chrono::seconds>(watched).count() >
        WATCH_WINDOW_SECONDS - 1)
      break;
    clock.sleep(WATCH_PASS);
  }
  // A timeout with the game still running books neither success nor failure.
  if (!perf_booked && !alive) record_perf_attempt(watch.gta_dir, false);

  // A copy, because the end report starts again from the hand-off report without the final
  // report's fields.
  nlohmann::json final_report = watch.report;
  if (watch.probe) report_base(final_report, *watch.probe);
  final_report["phase"] = "final";
  set_game_facts(final_report, status, alive);
  const auto watched = clock.elapsed() - start;
  final_report["watch_ms"] = static_cast<std::uint64_t>(std::max<std::int64_t>(0, watched.count()));
  send_report(std::move(final_report));

  while (still_running(watch)) clock.sleep(EXIT_PASS);

  nlohmann::json& end_report = watch.report;
  if (watch.probe) report_base(end_report, *watch.probe);
  end_report["phase"] = "end";
  set_game_facts(end_report, read_client_status(watch.gta_dir, watch.pid), false);
  if (auto local = client::local_app_data()) {
    const auto text = read_client_file(os::fs::join(*local, "RUVO\\session_stats.json"));
    if (auto stats = text ? parse_client_stats(*text, watch.pid) : std::nullopt)
      end_report["client_stats"] = std::move(*stats);
  }
  send_report(std::move(end_report));
}

void spawn_game_watcher(nlohmann::json report, std::uint32_t pid, std::string gta_dir,
                        std::shared_ptr<commands::ProbeSlot> probe) {
  GameWatch watch{std::move(report), pid, std::move(gta_dir), std::move(probe), std::nullopt};
  // If opening fails, `process` stays empty and the watcher reports at once.
  if (auto opened = os::process::Process::open(pid)) watch.process.emplace(std::move(*opened));
  try {
    std::thread([watch = std::move(watch)]() mutable {
      watch_game(std::move(watch), steady_watch_clock());
    }).detach();
  } catch (const std::system_error&) {
    log::log("game watcher not started: failed to spawn thread");
  }
}

}  // namespace ruvo::launch
