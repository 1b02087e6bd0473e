// The game watcher against the stand-in game writing its client status, a driven clock
// and a loopback report service; the client-status reading rules and the run table.
#include "launch/watcher.h"

#include <gtest/gtest.h>

#include "config/state.h"
#include "hash/hash.h"
#include "launch_fixture.h"
#include "os/fs.h"
#include "os/process.h"
#include "record/tree.h"
#include "report_service.h"

namespace launch = ruvo::launch;
namespace commands = ruvo::commands;
namespace proc = ruvo::os::process;
using nlohmann::json;
using ruvo::test::kGta;
using namespace std::chrono_literals;

namespace {

// SetUp hands out the hash of these bytes and each scenario writes them as d3d9.dll, so the file
// in the GTA folder and the expected hash agree.
constexpr std::string_view kWatchedDxvk = "DXVK d3d9 build bytes";

// Rows overlap on purpose, so the order of the checks shows. "in_game" with "crash" fails although
// in_game alone would be ok, and "cef_ready" with "load_failed" gives game_failed, not
// startup_timeout, although the game still runs.
TEST(ClassifyRun, FirstMatchingRowWins) {
  struct Case {
    const char* stage;
    const char* exit;
    bool running;
    launch::RunVerdict verdict;
  } cases[] = {
      {"in_game", "hang", true, {"failed", "game_failed"}},
      {"in_game", "crash", false, {"failed", "game_failed"}},
      {"", "cef_failed", false, {"failed", "game_failed"}},
      {"cef_ready", "load_failed", true, {"failed", "game_failed"}},
      {"in_game", "running", true, {"ok", ""}},
      {"in_game", "clean", false, {"ok", ""}},
      {"d3d_ready", "running", true, {"failed", "startup_timeout"}},
      {"", "clean", true, {"failed", "startup_timeout"}},
      {"cef_ready", "clean", false, {"stopped", ""}},
      {"", "", false, {"failed", "ended_before_in_game"}},
      {"samp_connected", "running", false, {"failed", "ended_before_in_game"}},
  };
  // The message names stage, exit and running, since the three together pick the verdict and a
  // bare mismatch would not tell which row broke.
  for (const auto& c : cases) {
    EXPECT_EQ(launch::classify_run(c.stage, c.exit, c.running), c.verdict)
        << c.stage << " / " << c.exit << " / " << c.running;
  }
}

// Texts are matched by exact case. An unknown text, a value that is no string, an absent member
// and a null document all give "", so callers have one value for "nothing known".
TEST(ClientStatusWords, OnlyTheListedTextsCount) {
  EXPECT_EQ(launch::read_stage(json{{"stage", "samp_connected"}}), "samp_connected");
  EXPECT_EQ(launch::read_stage(json{{"stage", "IN_GAME"}}), "");
  EXPECT_EQ(launch::read_stage(json{{"stage", 3}}), "");
  EXPECT_EQ(launch::read_stage(json(nullptr)), "");
  EXPECT_EQ(launch::read_exit(json{{"exit", "load_failed"}}), "load_failed");
  EXPECT_EQ(launch::read_exit(json{{"exit", "exploded"}}), "");
  EXPECT_EQ(launch::read_exit(json{{"stage", "in_game"}}), "");
}

class ClientStatusTest : public ruvo::test::LaunchWorldTest {};

// A status is turned away only when its pid is a usable number that differs from the game's. A
// missing, textual, negative or fractional pid proves nothing, and the status is then accepted.
TEST_F(ClientStatusTest, PidDecidesWhetherTheStatusIsTheGames) {
  // The last row guards against narrowing: 4242 + 2^32 is 4294971538, whose low 32 bits are 4242
  // again. It is rejected only if the comparison is made before any cut to 32 bits.
  constexpr std::uint32_t pid = 4242;
  struct Case {
    const char* name;
    json pid_member;  // null: no member
    bool accepted;
  } cases[] = {
      {"missing", nullptr, true},
      {"text", "4242", true},
      {"negative", -1, true},
      {"fractional", 1.5, true},
      {"the game", pid, true},
      {"the game, written as a real", 4242.0, true},
      {"another process", pid + 1, false},
      {"the game plus 2^32", std::uint64_t{pid} + (std::uint64_t{1} << 32), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json status = {{"stage", "in_game"}};
    // A json built from nullptr is null, and that row must leave the member out rather than write
    // "pid": null.
    if (!c.pid_member.is_null()) status["pid"] = c.pid_member;
    world.write_file(gta(R"(RUVO\logs\boot_state.json)"), status.dump());
    const json read = launch::read_client_status(kGta, pid);
    // A refused status comes back as a null document, not as an error; read_stage then turns it
    // into "".
    EXPECT_EQ(read.is_null(), !c.accepted);
    if (c.accepted) {
      EXPECT_EQ(launch::read_stage(read), "in_game");
    }
  }
  // Broken text gives the same null as a status of another process, so a half-written file cannot
  // pass for a stage.
  world.write_file(gta(R"(RUVO\logs\boot_state.json)"), "{not json");
  EXPECT_TRUE(launch::read_client_status(kGta, pid).is_null());
  // Saved by Notepad: the same document behind a UTF-8 byte-order mark.
  world.write_file(gta(R"(RUVO\logs\boot_state.json)"), "\xEF\xBB\xBF{\"stage\":\"in_game\",\"pid\":4242}");
  EXPECT_EQ(launch::read_stage(launch::read_client_status(kGta, pid)), "in_game");
  // The statistics reader takes the text itself instead of a folder, so it has to skip the
  // byte-order mark on its own path too.
  EXPECT_TRUE(launch::parse_client_stats("\xEF\xBB\xBF{\"pid\":4242,\"fps\":60}", pid).has_value());
}

// Both readers must agree on the limit: a document of exactly `limit` levels is read, and one
// level more is refused as a whole, although its pid and stage are fine.
TEST_F(ClientStatusTest, DocumentsNestedDeeperThanTheLimitAreNoJson) {
  constexpr std::uint32_t pid = 4242;
  const std::size_t limit = ruvo::record::MAX_JSON_DEPTH;
  // The game's document with an extra member that takes it to `depth` levels.
  const auto nested_to = [](std::size_t depth) {
    // The outer object is the first level, so depth - 1 arrays follow. For depth 3 the text is
    // {"pid":4242,"stage":"in_game","x":[[]]}.
    return R"({"pid":4242,"stage":"in_game","x":)" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
  };
  const std::string status_file = gta(R"(RUVO\logs\boot_state.json)");
  world.write_file(status_file, nested_to(limit));
  EXPECT_EQ(launch::read_stage(launch::read_client_status(kGta, pid)), "in_game");
  const auto stats = launch::parse_client_stats(nested_to(limit), pid);
  ASSERT_TRUE(stats.has_value());
  // Comparing texts works because nested_to writes its members without blanks and in alphabetical
  // order, which is how nlohmann::json dumps an object.
  EXPECT_EQ(stats->dump(), nested_to(limit));
  // 20,000 levels overflowed the stack when the report walked or wrote them.
  for (const std::size_t depth : {limit + 1, std::size_t{20'000}}) {
    SCOPED_TRACE(depth);
    world.write_file(status_file, nested_to(depth));
    EXPECT_TRUE(launch::read_client_status(kGta, pid).is_null());
    EXPECT_EQ(launch::parse_client_stats(nested_to(depth), pid), std::nullopt);
  }
}

// A clock whose pauses pass at once; `on_pause` may wait for the game meanwhile.
struct DrivenClock {
  // Starts at zero and moves only through pauses, so a watch_ms measured on this clock is the sum
  // of the pauses and can be compared exactly.
  std::chrono::milliseconds now{0};
  std::vector<std::chrono::milliseconds> pauses;
  std::function<void(std::chrono::milliseconds)> on_pause;
  // Both functions hold `this`, so the DrivenClock must stay where it is and outlive the watch
  // that uses them.
  launch::WatchClock clock() {
    return {[this] { return now; },
            [this](std::chrono::milliseconds pause) {
              // Time moves before the hook runs. The hook may block for real on the game, but that
              // wait never shows in `now`.
              now += pause;
              pauses.push_back(pause);
              // Calling an empty std::function throws, hence the test.
              if (on_pause) on_pause(pause);
            }};
  }
};

// Holds what every scenario shares: the hash of the DXVK file, the folders the game writes into,
// the paths of its two documents and the report service.
class WatchTest : public ruvo::test::LaunchWorldTest {
 protected:
  // The base comes first because the lines after it work on the world it prepares. The .keep files
  // put both folders in place before a game writes there.
  void SetUp() override {
    LaunchWorldTest::SetUp();
    world.set_env("RUVO_TEST_DXVK_SHA256", ruvo::hash::sha256_hex(kWatchedDxvk));
    world.write_file(gta(R"(RUVO\logs\.keep)"), "");
    world.write_file(std::string(ruvo::test::kLocal) + R"(\RUVO\.keep)", "");
  }
  // Native form, since this path goes into the game's script and to wait_for_json; removing the
  // file goes through the Windows path instead.
  std::string boot_state() const { return world.native(gta(R"(RUVO\logs\boot_state.json)")); }
  std::string session_stats() const {
    return world.native(std::string(ruvo::test::kLocal) + R"(\RUVO\session_stats.json)");
  }

  // The report the watch starts from. Its attempt_id, step, wait_ms and env must come back
  // unchanged in both later reports, while phase and outcome are replaced.
  static json handoff_report() {
    return {{"attempt_id", std::string(32, '7')},
            {"phase", "handoff"},
            {"player_name", "Kim_Minsu"},
            {"outcome", "ok"},
            {"step", "handoff"},
            {"error_code", ""},
            {"error_text", ""},
            {"wait_ms", 1200},
            {"launcher_version", "0.1.32"},
            {"manifest_version", "7"},
            {"env", {{"laa_patch", "ok"}, {"gta_writable", true}}}};
  }

  // Built after the base class that holds `world` and destroyed before it, so the reference it is
  // given stays valid.
  ruvo::test::ReportService service{world};
};

TEST_F(WatchTest, ScenariosEndInTheirFinalAndEndReports) {
  // One scripted game and what its two reports must say. watch_ms is left empty where the game's
  // real speed decides which pass first sees its end.
  struct Case {
    const char* name;
    json script;
    bool wait_pass_waits_for_exit;  // the 2 s pause waits until the game has gone
    json final_facts;               // members the final report must carry
    std::optional<std::int64_t> watch_ms;
    json end_facts;
    std::uint32_t streak_after;  // from a stored streak of 1 with the DXVK file in place
    bool stats_copied;
  };
  const std::string status = boot_state();
  const std::string stats = session_stats();
  // The verdict may change between the reports: a game stuck at d3d_ready is startup_timeout while
  // it runs and ended_before_in_game once it is gone. The crash case writes statistics with pid 1,
  // so they belong to another process and must not be copied. The stored streak of 1 drops to 0 in
  // the first three cases and stays 1 after the timeout.
  const Case cases[] = {
      {"in game at once",
       {{"writes",
         {{{"after_ms", 0},
           {"path", status},
           {"add_pid", true},
           {"json", {{"stage", "in_game"}, {"exit", "running"}}}},
          {{"after_ms", 0},
           {"path", stats},
           {"add_pid", true},
           {"json", {{"fps", 60}, {"last_error", R"(C:\Users\p\Documents\x.txt)"}}}}}}},
       false,
       {{"outcome", "ok"},
        {"error_code", ""},
        {"game_stage", "in_game"},
        {"game_exit", "running"},
        {"game_alive", true}},
       0,
       {{"outcome", "ok"}, {"error_code", ""}, {"game_stage", "in_game"}, {"game_alive", false}},
       0,
       true},
      {"cef ready, then a crash",
       {{"writes",
         {{{"after_ms", 0},
           {"path", status},
           {"add_pid", true},
           {"json", {{"stage", "cef_ready"}, {"exit", "running"}}}},
          {{"after_ms", 150},
           {"path", status},
           {"add_pid", true},
           {"json",
            {{"stage", "cef_ready"},
             {"exit", "crash"},
             {"detail", R"(device lost in C:\Users\p\AppData\x.dll)"}}}},
          {{"after_ms", 0}, {"path", stats}, {"json", {{"pid", 1}, {"fps", 30}}}}}},
        {"crash_after_ms", 300}},
       true,
       {{"outcome", "failed"},
        {"error_code", "game_failed"},
        {"game_stage", "cef_ready"},
        {"game_exit", "crash"},
        {"game_alive", false},
        {"error_text", "device lost in %USERPROFILE%\\AppData\\x.dll"}},
       std::nullopt,
       {{"outcome", "failed"},
        {"error_code", "game_failed"},
        {"game_exit", "crash"},
        {"game_alive", false}},
       0,
       false},
      {"gone without a status",
       {{"exit_after_ms", 0}},
       true,
       {{"outcome", "failed"},
        {"error_code", "ended_before_in_game"},
        {"game_stage", nullptr},
        {"game_exit", nullptr},
        {"game_alive", false}},
       std::nullopt,
       {{"outcome", "failed"}, {"error_code", "ended_before_in_game"}, {"game_alive", false}},
       0,
       false},
      {"still starting after ten minutes",
       {{"writes",
         {{{"after_ms", 0},
           {"path", status},
           {"add_pid", true},
           {"json", {{"stage", "d3d_ready"}, {"exit", "running"}}}}}}},
       false,
       {{"outcome", "failed"},
        {"error_code", "startup_timeout"},
        {"game_stage", "d3d_ready"},
        {"game_alive", true}},
       600000,
       {{"outcome", "failed"},
        {"error_code", "ended_before_in_game"},
        {"game_stage", "d3d_ready"},
        {"game_alive", false}},
       1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)ruvo::os::fs::remove_file(gta(R"(RUVO\logs\boot_state.json)"));
    (void)ruvo::os::fs::remove_file(std::string(ruvo::test::kLocal) +
                                    R"(\RUVO\session_stats.json)");
    // Written anew for each case, so every scenario starts with the watched file in place whatever
    // the one before did to it.
    world.write_file(gta("d3d9.dll"), kWatchedDxvk);
    // The stored streak is reset to 1 as well, because the previous case has saved its own result.
    commands::Saved saved;
    saved.perf_streak = 1;
    ASSERT_TRUE(commands::save_state(saved).has_value());
    // The script has to be set before the start, as the game acts on it from its first moment.
    script(c.script);
    // The service keeps the reports of earlier cases, so this count marks where the ones of this
    // case begin.
    const std::size_t reports_before = service.arrived().size();

    auto game = proc::start({gta("gta_sa.exe"), "gta_sa.exe", "", std::nullopt});
    ASSERT_TRUE(game.has_value());
    // A failed ASSERT leaves the test at once; without this guard the game would go on running.
    ruvo::test::KillOnExit cleanup(game->pid());
    // A script without writes never produces a status, and waiting for one would only use up the
    // 30 s.
    if (c.script.contains("writes")) {
      // The watch starts once the client has written its first status.
      ASSERT_TRUE(ruvo::test::wait_for_json(status, 30s).has_value());
      if (c.stats_copied) {
        ASSERT_TRUE(ruvo::test::wait_for_json(stats, 30s).has_value());
      }
    }

    DrivenClock driven;
    // Stands for the passing of time in the game. An EXIT_PASS pause ends the game, so the end
    // report can follow; a WATCH_PASS pause either returns at once or waits until the game has
    // gone by itself.
    driven.on_pause = [&](std::chrono::milliseconds pause) {
      // Returning at once lets ten minutes go by quickly: 300 passes of 2 s make the 600000 ms
      // that the timeout case expects.
      if (pause == launch::WATCH_PASS && !c.wait_pass_waits_for_exit) return;
      // The result is dropped because the game may have ended already, and ending an ended process
      // is refused. The wait below makes sure it has gone before the watch looks again.
      if (pause == launch::EXIT_PASS) (void)game->terminate(1);
      (void)game->wait(30s);
    };
    // The probe slot stays empty, which stands for a probe that has not finished; env must then be
    // the one of the handoff report.
    launch::GameWatch watch{handoff_report(), game->pid(), std::string(kGta),
                            std::make_shared<commands::ProbeSlot>(), std::nullopt};
    // The watch gets a handle of its own, because `game` is still needed by the pause hook. If
    // opening fails, the watch runs without one.
    if (auto opened = proc::Process::open(game->pid())) watch.process.emplace(std::move(*opened));
    // Runs on this thread, so the hook and the checks below need no locking.
    launch::watch_game(std::move(watch), driven.clock());

    const auto requests = service.wait_for(reports_before + 2);
    // Exactly two: a repeated final or end report is a failure as much as a missing one.
    ASSERT_EQ(requests.size(), reports_before + 2);
    json final_report, end_report;
    for (std::size_t i = reports_before; i < requests.size(); ++i) {
      // Reports are told apart by phase, not by order of arrival. Whatever is not "final" lands in
      // end_report, where the check of its phase catches a stray one.
      const json body = json::parse(requests[i].body);
      (body["phase"] == "final" ? final_report : end_report) = body;
    }
    ASSERT_EQ(final_report["phase"], "final");
    ASSERT_EQ(end_report["phase"], "end");
    // Only the listed members are compared. On a json that is not const, operator[] gives null for
    // an absent member, so an expected nullptr holds for an absent member as well as for a written
    // null.
    for (const auto& [key, value] : c.final_facts.items())
      EXPECT_EQ(final_report[key], value) << "final " << key;
    for (const auto& [key, value] : c.end_facts.items())
      EXPECT_EQ(end_report[key], value) << "end " << key;
    if (c.watch_ms) {
      EXPECT_EQ(final_report["watch_ms"], *c.watch_ms);
    }
    // Checked in every case, also where the exact value depends on the game's speed. The end
    // report must not repeat the member.
    EXPECT_TRUE(final_report["watch_ms"].is_number_unsigned());
    EXPECT_FALSE(end_report.contains("watch_ms"));
    EXPECT_FALSE(final_report.contains("client_stats"));
    // What the handoff report knew is carried into both reports, so each can be matched to its
    // attempt by itself.
    for (const json* report : {&final_report, &end_report}) {
      EXPECT_EQ((*report)["attempt_id"], std::string(32, '7'));
      EXPECT_EQ((*report)["step"], "handoff");
      EXPECT_EQ((*report)["wait_ms"], 1200);
      EXPECT_EQ((*report)["env"], handoff_report()["env"]) << "no finished probe: env kept";
    }
    // Statistics belong to the end report only, and only when their pid is the game's. The user's
    // folder in last_error must be replaced: C:\Users\p\Documents\x.txt becomes
    // %USERPROFILE%\Documents\x.txt.
    if (c.stats_copied) {
      ASSERT_TRUE(end_report.contains("client_stats"));
      EXPECT_EQ(end_report["client_stats"]["pid"], game->pid());
      EXPECT_EQ(end_report["client_stats"]["fps"], 60);
      EXPECT_EQ(end_report["client_stats"]["last_error"], "%USERPROFILE%\\Documents\\x.txt");
    } else {
      EXPECT_FALSE(end_report.contains("client_stats"));
    }
    // Read back from the saved state, so the streak must have been stored and not just worked out.
    EXPECT_EQ(commands::load_state().perf_streak, c.streak_after);
    // The hook treats every pause other than WATCH_PASS as a wait for the game's end, so a third
    // length would blur what the scenarios show.
    for (const auto pause : driven.pauses)
      EXPECT_TRUE(pause == launch::WATCH_PASS || pause == launch::EXIT_PASS);
  }
}

}  // namespace
