#include "launch/watcher.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>
#include <thread>

#include "client/boot_state.h"
#include "launch/perf_bookkeeping.h"
#include "launch/report.h"
#include "log/log.h"
#include "os/fs.h"
#include "util/util.h"

namespace ruvo::launch {

namespace {

constexpr std::array<std::string_view, 7> kStages = {
    "start",     "cef_init",  "patches_installed", "in_game",
    "d3d_ready", "cef_ready", "samp_connected"};
constexpr std::array<std::string_view, 6> kExits = {"running", "clean",      "crash",
                                                    "hang",    "cef_failed", "load_failed"};
constexpr std::size_t kDetailChars = 80;
// Status and statistics files are a few hundred bytes; anything huge is not the client's.
constexpr std::uint64_t kClientFileLimit = 4 * 1024 * 1024;

template <std::size_t N>
std::string member_of(const nlohmann::json& status, const char* key,
                      const std::array<std::string_view, N>& allowed) {
  if (!status.is_object()) return "";
  const auto it = status.find(key);
  if (it == status.end() || !it->is_string()) return "";
  const auto& text = it->get_ref<const std::string&>();
  for (const auto word : allowed)
    if (text == word) return text;
  return "";
}

std::optional<nlohmann::json> read_json_file(const std::string& path) {
  auto bytes = os::fs::read_limited(path, kClientFileLimit);
  if (!bytes) return std::nullopt;
  auto parsed = nlohmann::json::parse(*bytes, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// The client's own texts leave the PC only scrubbed; the document keeps its shape.
void scrub_strings(nlohmann::json& value) {
  if (value.is_string()) {
    value = scrub_for_report(util::to_valid_utf8(value.get_ref<const std::string&>()));
  } else if (value.is_structured()) {
    for (auto& item : value) scrub_strings(item);
  }
}

std::string detail_text(const nlohmann::json& status) {
  if (!status.is_object()) return "";
  const auto it = status.find("detail");
  if (it == status.end() || !it->is_string()) return "";
  return first_chars(scrub_for_report(util::to_valid_utf8(it->get_ref<const std::string&>())),
                     kDetailChars);
}

nlohmann::json text_or_null(const std::string& text) {
  return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

// Stage, exit, liveness, outcome and error text of a report from one status read.
void set_game_facts(nlohmann::json& report, const nlohmann::json& status, bool alive) {
  const std::string stage = read_stage(status);
  const std::string exit = read_exit(status);
  const RunVerdict verdict = classify_run(stage, exit, alive);
  report["game_stage"] = text_or_null(stage);
  report["game_exit"] = text_or_null(exit);
  report["game_alive"] = alive;
  report["outcome"] = verdict.outcome;
  report["error_code"] = verdict.error_code;
  report["error_text"] = detail_text(status);
}

bool still_running(GameWatch& watch) {
  if (!watch.process) return false;
  auto ended = watch.process->wait(std::chrono::milliseconds(0));
  return ended && !*ended;
}

}  // namespace

bool client_pid_matches(const nlohmann::json& document, std::uint32_t pid, bool required) {
  if (!document.is_object()) return !required;
  const auto it = document.find("pid");
  if (it == document.end()) return !required;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() == pid;
  if (it->is_number_integer())
    return it->get<std::int64_t>() < 0 ? !required : it->get<std::int64_t>() == pid;
  if (it->is_number_float()) {
    const double value = it->get<double>();
    if (value >= 0 && std::floor(value) == value) return value == static_cast<double>(pid);
  }
  return !required;
}

nlohmann::json read_client_status(std::string_view gta_dir, std::uint32_t pid) {
  auto status = read_json_file(client::boot_state_path(gta_dir));
  if (!status || !client_pid_matches(*status, pid)) return nullptr;
  return std::move(*status);
}

std::string read_stage(const nlohmann::json& status) { return member_of(status, "stage", kStages); }
std::string read_exit(const nlohmann::json& status) { return member_of(status, "exit", kExits); }

RunVerdict classify_run(std::string_view stage, std::string_view exit, bool running) {
  if (exit == "hang" || exit == "crash" || exit == "cef_failed" || exit == "load_failed")
    return {"failed", "game_failed"};
  if (stage == "in_game") return {"ok", ""};
  if (running) return {"failed", "startup_timeout"};
  if (exit == "clean") return {"stopped", ""};
  return {"failed", "ended_before_in_game"};
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t seen = 0; pos < text.size() && seen < count; ++seen) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return std::string(text.substr(0, pos));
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
    alive = still_running(watch);
    status = read_client_status(watch.gta_dir, watch.pid);
    stage = read_stage(status);
    if (!perf_booked && (stage == "in_game" || stage == "cef_ready" || stage == "samp_connected")) {
      record_perf_attempt(watch.gta_dir, true);
      perf_booked = true;
    }
    if (stage == "in_game" || !alive) break;
    const auto watched = clock.elapsed() - start;
    if (std::chrono::duration_cast<std::chrono::seconds>(watched).count() >
        WATCH_WINDOW_SECONDS - 1)
      break;
    clock.sleep(WATCH_PASS);
  }
  if (!perf_booked && !alive) record_perf_attempt(watch.gta_dir, false);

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
    auto stats = read_json_file(os::fs::join(*local, "RUVO\\session_stats.json"));
    if (stats && client_pid_matches(*stats, watch.pid, true)) {
      scrub_strings(*stats);
      end_report["client_stats"] = std::move(*stats);
    }
  }
  send_report(std::move(end_report));
}

void spawn_game_watcher(nlohmann::json report, std::uint32_t pid, std::string gta_dir,
                        std::shared_ptr<commands::ProbeSlot> probe) {
  GameWatch watch{std::move(report), pid, std::move(gta_dir), std::move(probe), std::nullopt};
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
