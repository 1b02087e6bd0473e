// Times the `launch` command from the call to the game's hand-off over a GTA folder of 2,000
// up-to-date files (about 2 GB: a few large archives, many small files) with a signed
// manifest from a loopback HTTPS server, against the floor of a stat walk of the same files,
// and the same launch after one file was changed (the quick check must find and fetch it).
// Prints "launch_ms N", "walk_ms N", "launch_changed_ms N" (medians of RUNS warm runs), the
// step durations of the last up-to-date launch, and last "ratio R" =
// launch_ms / (walk_ms + 500).
// Environment: RUNS (default 5), FILES and TOTAL_MB (default 2000 and 2000, smaller for a
// quick trial); the world is made under TMPDIR.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "commands/helpers.h"
#include "commands/tasks.h"
#include "config/state.h"
#include "game/game.h"
#include "hash/hash.h"
#include "launch/attempt.h"
#include "os/process.h"
#include "support/http_server.h"
#include "support/player_world.h"
#include "support/recording_sink.h"
#include "support/signing.h"
#include "support/standin.h"
#include "support/udp_query_server.h"

namespace commands = ruvo::commands;
namespace launch = ruvo::launch;
namespace test = ruvo::test;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kGta = R"(C:\Games\GTA San Andreas)";

std::string gta(std::string_view rel) { return std::string(kGta) + "\\" + std::string(rel); }

long env_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  return std::strtol(text, nullptr, 10);
}

struct Answer {
  bool ok = false;
  std::string text;
};

class Waiter final : public commands::Responder {
 public:
  void resolve_json(std::string json) override { put({true, std::move(json)}); }
  void reject(std::string error) override { put({false, std::move(error)}); }
  std::optional<Answer> wait(std::chrono::milliseconds limit) {
    std::unique_lock hold(mutex_);
    if (!changed_.wait_for(hold, limit, [&] { return answer_.has_value(); })) return std::nullopt;
    return answer_;
  }

 private:
  void put(Answer answer) {
    std::lock_guard hold(mutex_);
    answer_ = std::move(answer);
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Answer> answer_;
};

// Deterministic bytes: what a file holds only has to differ from file to file.
std::string file_bytes(std::size_t index, std::size_t size, std::uint32_t salt = 0) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(index * 7919 + salt);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = random();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return bytes;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// What a launcher that only confirmed the files would have to do at least: look at each.
double stat_walk(const std::string& root) {
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t bytes = 0;
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    bytes += entry.file_size();
    (void)entry.last_write_time();
  }
  const double ms = ms_since(start);
  if (bytes == 0) std::cerr << "walk found nothing\n";
  return ms;
}

}  // namespace

int main() {
  const int runs = static_cast<int>(env_number("RUNS", 5));
  const std::size_t count = static_cast<std::size_t>(env_number("FILES", 2000));
  const std::uint64_t total = static_cast<std::uint64_t>(env_number("TOTAL_MB", 2000)) * 1000 * 1000;

  test::TempWorld world;
  test::set_player(world);
  test::set_facts(world, {{"audio_outputs", 1}});
  const test::SigningKey key = test::make_signing_key();
  test::HttpServer server;
  test::SampQueryServer game_server;
  test::use_loopback_services(world, key, server, game_server);
  // The report service, never reached: the hand-off hooks below send nothing.
  world.set_env("RUVO_TEST_REPORT_BASE", "https://127.0.0.1:9");

  // The game and the SA-MP files the game start looks for.
  test::install_program(world, "standin_game", gta("gta_sa.exe"));
  world.write_file(gta("standin_game.json"), json{{"modules", {"d3d9.dll", "vorbisFile.dll"}}}.dump());
  world.write_file(R"(C:\Windows\System32\d3dx9_25.dll)", "d3dx");

  // The client folder: four archives that hold half of the bytes, and many small files for
  // the rest; samp.dll and its companions among them.
  std::vector<std::pair<std::string, std::size_t>> files;
  const std::uint64_t large_bytes = total / 2;
  const std::size_t large = std::min<std::size_t>(4, count / 2);
  for (std::size_t i = 0; i < large; ++i) files.emplace_back(fmt::format("models/archive{}.img", i), large_bytes / large);
  files.emplace_back("samp.dll", 420000);
  files.emplace_back("bass.dll", 110000);
  for (const char* f : {"SAMP.ide", "SAMP.img", "SAMP.ipl", "SAMPCOL.img", "CUSTOM.ide", "custom.img", "blanktex.txd",
                        "samaps.txd"})
    files.emplace_back(std::string("SAMP/") + f, 40000);
  const std::size_t small = count > files.size() ? count - files.size() : 0;
  const std::uint64_t small_bytes = total - large_bytes;
  // One small file in fifty is code (a plug-in library): those the quick check digests.
  for (std::size_t i = 0; i < small; ++i)
    files.emplace_back(fmt::format("ruvo/data{:02}/file{:04}.{}", i % 40, i, i % 50 == 0 ? "dll" : "dat"),
                       small_bytes / std::max<std::size_t>(small, 1));

  const auto made = std::chrono::steady_clock::now();
  json list = json::array();
  std::string changed_path;
  std::string changed_bytes;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [path, size] = files[i];
    const std::string bytes = file_bytes(i, size);
    std::string windows_path = path;
    std::replace(windows_path.begin(), windows_path.end(), '/', '\\');
    world.write_file(gta(windows_path), bytes);
    list.push_back({{"path", path}, {"size", size}, {"sha256", ruvo::hash::sha256_hex(bytes)}, {"kind", "file"}});
    // The file the changed runs spoil: samp.dll, code the quick check must look at.
    if (path == "samp.dll") {
      changed_path = path;
      changed_bytes = bytes;
      server.serve_file("/client/" + path, bytes);
    }
  }
  const std::string manifest = json{{"version", 7}, {"created", "2026-12-01T00:00:00Z"}, {"min_launcher", "0.1.0"},
                                    {"files", list}, {"remove", json::array()}}
                                   .dump();
  server.serve_file("/client/manifest.json", manifest);
  server.serve_file("/client/manifest.json.sig", key.sign(manifest));
  std::cerr << fmt::format("made {} files in {:.1f} s\n", files.size(), ms_since(made) / 1000);

  commands::Saved saved;
  saved.gta_dir = kGta;
  saved.name = "Kim_Minsu";
  if (!commands::save_state(saved)) {
    std::cerr << "cannot save the settings\n";
    return 1;
  }
  commands::set_launch_body(&launch::launch_command);
  // Nothing after the hand-off: no report, no watcher, so each run ends where it is timed.
  launch::set_handoff_hooks({[](commands::Ctx&) {}, [](const launch::AttemptEnd&) {}});
  auto sink = std::make_shared<test::RecordingSink>();
  commands::Ctx ctx;
  commands::Runtime runtime;
  commands::Dispatcher dispatcher{ctx, runtime};
  const std::string log_path = world.native(R"(C:\Users\p\AppData\Roaming\RUVO Launcher\launcher.log)");
  const std::string record_path = world.native(gta("standin_game.record.json"));

  // One launch, timed from the call to the answer; the game it started is ended after it.
  auto run_launch = [&](const char* what) -> std::optional<double> {
    stdfs::remove(record_path);
    auto waiter = std::make_shared<Waiter>();
    const auto start = std::chrono::steady_clock::now();
    if (!dispatcher.invoke("launch", {{"ignoreAudio", true}}, waiter, sink)) return std::nullopt;
    const auto answer = waiter->wait(600s);
    const double ms = ms_since(start);
    if (!answer || !answer->ok) {
      std::cerr << what << " failed: " << (answer ? answer->text : "no answer") << "\n";
      return std::nullopt;
    }
    const auto record = test::wait_for_json(record_path, 30s, [](const json& r) { return r.contains("pid"); });
    if (record) {
      if (auto p = ruvo::os::process::Process::open((*record)["pid"].get<std::uint32_t>())) {
        (void)p->terminate(1);
        (void)p->wait(30s);
      }
    }
    if (!test::wait_until([] { return !ruvo::game::is_gta_running(); }, 30s)) {
      std::cerr << "the game did not end\n";
      return std::nullopt;
    }
    return ms;
  };

  // The page's update check, as after the launcher's start: it adopts the files that are
  // already there into installed.json (hashing every one of them once), which is what makes
  // the folder up to date for the launch's quick check. The launch itself never adopts.
  {
    auto waiter = std::make_shared<Waiter>();
    const auto start = std::chrono::steady_clock::now();
    if (!dispatcher.invoke("check_update", {{"full", false}}, waiter, sink)) return 1;
    const auto answer = waiter->wait(600s);
    if (!answer || !answer->ok) {
      std::cerr << "update check failed: " << (answer ? answer->text : "no answer") << "\n";
      return 1;
    }
    const json counts = json::parse(answer->text, nullptr, false);
    if (!counts.is_object() || counts.value("downloads", 1) != 0 || counts.value("removes", 1) != 0) {
      std::cerr << "the folder is not up to date: " << answer->text << "\n";
      return 1;
    }
    std::cerr << fmt::format("update check (adopts the folder) {:.0f} ms\n", ms_since(start));
  }
  // The first launch fills the process's digest cache of the code files; the runs after it
  // are the everyday case.
  const auto first = run_launch("first launch");
  if (!first) return 1;
  std::cerr << fmt::format("first launch {:.0f} ms\n", *first);

  std::vector<double> launches, walks, changed;
  for (int i = 0; i < runs; ++i) {
    const auto ms = run_launch("launch");
    if (!ms) return 1;
    launches.push_back(*ms);
    walks.push_back(stat_walk(world.native(kGta)));
    std::cerr << fmt::format("run {}: launch {:.0f} ms, walk {:.0f} ms\n", i + 1, launches.back(), walks.back());
  }
  // The step durations of the last up-to-date launch, where the time goes.
  std::string log;
  {
    std::ifstream in(log_path, std::ios::binary);
    log.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t last_attempt = log.rfind("step=folders start");
  const std::string tail = last_attempt == std::string::npos ? log : log.substr(last_attempt);
  const std::regex step_end("step=(\\w+) end duration_ms=(\\d+)");
  for (auto it = std::sregex_iterator(tail.begin(), tail.end(), step_end); it != std::sregex_iterator(); ++it)
    std::cout << fmt::format("step {} {} ms\n", (*it)[1].str(), (*it)[2].str());
  // What its quick check and final check read: an up-to-date folder hashes no plain file.
  const std::regex hashed("\\[launch\\] (plan|final check) hashed (\\d+) bytes");
  for (auto it = std::sregex_iterator(tail.begin(), tail.end(), hashed); it != std::sregex_iterator(); ++it)
    std::cerr << fmt::format("{} hashed {} bytes\n", (*it)[1].str(), (*it)[2].str());

  std::string changed_windows = changed_path;
  std::replace(changed_windows.begin(), changed_windows.end(), '/', '\\');
  for (int i = 0; i < runs; ++i) {
    // Same size, other bytes: only the quick check's look at the file can tell.
    world.write_file(gta(changed_windows), file_bytes(0, changed_bytes.size(), 1 + static_cast<std::uint32_t>(i)));
    const auto ms = run_launch("launch after a change");
    if (!ms) return 1;
    if (world.read_file(gta(changed_windows)) != changed_bytes) {
      std::cerr << "the launch did not restore the changed file\n";
      return 1;
    }
    changed.push_back(*ms);
    std::cerr << fmt::format("run {}: launch after a change {:.0f} ms\n", i + 1, changed.back());
  }

  const double launch_ms = median(launches);
  const double walk_ms = median(walks);
  std::cout << fmt::format("launch_ms {:.0f}\nwalk_ms {:.0f}\nlaunch_changed_ms {:.0f}\nratio {:.3f}\n", launch_ms,
                           walk_ms, median(changed), launch_ms / (walk_ms + 500));
  return 0;
}
