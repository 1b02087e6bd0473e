// The hand-off at the end of a launch attempt: the hand-off report's members, which
// failures count as failed performance-mode starts, and what finish_attempt starts.
#include "launch/handoff.h"

#include <gtest/gtest.h>

#include "config/state.h"
#include "hash/hash.h"
#include "launch/report.h"
#include "launch_fixture.h"
#include "os/fs.h"
#include "os/process.h"
#include "report_service.h"

namespace launch = ruvo::launch;
namespace commands = ruvo::commands;
using nlohmann::json;
using ruvo::test::kGta;
using namespace std::chrono_literals;

namespace {

// Builds the end of an attempt with fixed facts, so each test names only the step, the code and at
// times the text. Stopped follows from the code alone: "user_stop" sets it and other codes leave
// it false. No pid is set, so a test that means a handed-over game must add one itself, even when
// the step is "handoff". The probe slot is new and holds no measurements.
launch::AttemptEnd failed_at(std::string step, std::string code, std::string text = "실패") {
  launch::AttemptEnd end;
  end.attempt_id = std::string(32, 'c');
  end.booked = {std::move(step), std::move(code)};
  end.scrubbed_text = std::move(text);
  end.settings.name = "Kim_Minsu";
  end.stopped = end.booked.code == "user_stop";
  end.wait_ms = 250;
  end.probe_slot = std::make_shared<commands::ProbeSlot>();
  return end;
}

// Each row compares only the members it lists. The checks after that loop hold for every row,
// whatever its outcome.
TEST(HandoffReport, CarriesTheAttemptsFacts) {
  // 299 ASCII bytes, then a three-byte character across the 300-byte cut.
  const std::string long_text = std::string(299, 'e') + "가" + "tail";
  struct Case {
    const char* name;
    launch::AttemptEnd end;
    json expected;  // members compared
  };
  // An empty code does not by itself mean success. This row has a pid and the step "handoff" and
  // gives "ok", while the preflight row, also without a code, gives "failed" and the made-up code
  // "preflight_failed".
  launch::AttemptEnd ok = failed_at("handoff", "");
  ok.pid = 4321;
  // Zero is a real version and is reported as "0". The rows that leave the version unset expect an
  // empty string instead.
  ok.settings.manifest_version = 0;
  ok.scrubbed_text.clear();
  ok.laa_patch = "skipped_not_us";
  launch::AttemptEnd no_laa = failed_at("preflight", "");
  no_laa.probe.laa_patch = "ok";  // a word of an earlier attempt never reaches the report
  const Case cases[] = {
      {"handed over",
       ok,
       {{"outcome", "ok"},
        {"step", "handoff"},
        {"error_code", ""},
        {"error_text", ""},
        {"manifest_version", "0"}}},
      {"stopped during the wait",
       failed_at("wait_modules", "user_stop"),
       {{"outcome", "stopped"},
        {"step", "wait_modules"},
        {"error_code", "user_stop"},
        {"manifest_version", ""}}},
      {"stop marker not written",
       failed_at("wait_modules", "stop_marker_failed"),
       {{"outcome", "failed"}, {"error_code", "stop_marker_failed"}}},
      {"preflight without a code",
       no_laa,
       {{"outcome", "failed"}, {"step", "preflight"}, {"error_code", "preflight_failed"}}},
      {"long failure text",
       failed_at("inject", "inject_failed", long_text),
       {{"error_code", "inject_failed"}, {"error_text", std::string(299, 'e')}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the long text the character starts at byte 299 and would end at byte 302. The cut at 300
    // would split it, so the whole character is dropped and 299 bytes remain.
    const json report = launch::handoff_report(c.end);
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(report[key], value) << key;
    EXPECT_EQ(report["attempt_id"], std::string(32, 'c'));
    EXPECT_EQ(report["phase"], "handoff");
    EXPECT_EQ(report["player_name"], "Kim_Minsu");
    EXPECT_EQ(report["launcher_version"], "0.1.32");
    EXPECT_EQ(report["wait_ms"], 250);
    ASSERT_TRUE(report["env"].is_object());
    EXPECT_EQ(report["env"].contains("os_build"), false) << "the empty record";
    // The word comes from the attempt's own laa_patch. When that is unset the member is left out
    // altogether, not sent empty.
    if (c.end.laa_patch) {
      EXPECT_EQ(report["env"]["laa_patch"], *c.end.laa_patch);
    } else {
      EXPECT_FALSE(report["env"].contains("laa_patch"));
    }
    // contains is also true for a member that is null, so these must be truly absent from the
    // hand-off report.
    for (const char* key : {"game_stage", "game_exit", "game_alive", "watch_ms", "client_stats"})
      EXPECT_FALSE(report.contains(key)) << key;
  }
}

// A failure in "inject" or "wait_modules" counts, even without a code. The two codes around
// stopping the wait are the exceptions, and failures of other steps in the table do not count.
TEST(HandoffReport, FailedPerformanceStartsAreInjectAndWaitFailuresButStops) {
  struct Case {
    const char* step;
    const char* code;
    bool counts;
  } cases[] = {
      {"inject", "inject_failed", true},
      {"wait_modules", "wait_timeout", true},
      {"wait_modules", "", true},
      {"wait_modules", "user_stop", false},
      {"wait_modules", "stop_marker_failed", false},
      {"process_start", "spawn_failed", false},
      {"preflight", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launch::counts_as_failed_perf_start(failed_at(c.step, c.code)), c.counts)
        << c.step << " " << c.code;
  }
  launch::AttemptEnd started = failed_at("inject", "inject_failed");
  // Step and code equal the first row, which counts. The pid alone turns the answer to false.
  started.pid = 99;
  EXPECT_FALSE(launch::counts_as_failed_perf_start(started));
}

// Starts each test in performance mode with one failed start already booked, so both directions
// show: one more failure reverts the mode, and a success brings the streak back to 0.
class FinishAttemptTest : public ruvo::test::LaunchWorldTest {
 protected:
  void SetUp() override {
    LaunchWorldTest::SetUp();
    // The hash must be that of the exact bytes written to d3d9.dll on the next line; change both
    // together.
    world.set_env("RUVO_TEST_DXVK_SHA256", ruvo::hash::sha256_hex("dxvk bytes"));
    world.write_file(gta("d3d9.dll"), "dxvk bytes");
    commands::Saved saved;
    saved.gta_dir = std::string(ruvo::test::kGta);
    saved.name = "Kim_Minsu";
    saved.perf_streak = 1;
    ASSERT_TRUE(commands::save_state(saved).has_value());
  }
  ruvo::test::ReportService service{world};
};

TEST_F(FinishAttemptTest, InjectFailureRevertsPerformanceModeAndReportsOnce) {
  launch::AttemptEnd end =
      failed_at("inject", "inject_failed", R"(C:\Users\p\AppData\x.dll 로드 실패)");
  // The saved state replaces the bare settings from failed_at, which carry a name but neither the
  // GTA folder nor the streak of 1.
  end.settings = commands::load_state();
  launch::finish_attempt(end);
  const auto requests = service.wait_for(1);
  ASSERT_EQ(requests.size(), 1u);
  const json report = json::parse(requests[0].body);
  EXPECT_EQ(report["phase"], "handoff");
  EXPECT_EQ(report["error_code"], "inject_failed");
  EXPECT_EQ(report["error_text"], R"(C:\Users\p\AppData\x.dll 로드 실패)")
      << "scrubbed by the attempt, not again";
  // The revert may still be running when the report arrives, hence the polling. The file check
  // below has no wait of its own, so d3d9.dll has to be gone before perf_reverted is saved.
  ASSERT_TRUE(ruvo::test::wait_until([] { return commands::load_state().perf_reverted; }, 30s));
  EXPECT_FALSE(ruvo::os::fs::exists(gta("d3d9.dll")));
}

TEST_F(FinishAttemptTest, HandedOverGameGetsAWatcherWhoseReportsFollow) {
  script({{"writes",
           {{{"after_ms", 0},
             {"path", world.native(gta(R"(RUVO\logs\boot_state.json)"))},
             {"add_pid", true},
             {"json", {{"stage", "in_game"}, {"exit", "running"}}}}}}});
  world.write_file(gta(R"(RUVO\logs\.keep)"), "");
  auto game = ruvo::os::process::start({gta("gta_sa.exe"), "gta_sa.exe", "", std::nullopt});
  ASSERT_TRUE(game.has_value());
  ruvo::test::KillOnExit cleanup(game->pid());
  // The game may be ended only after its boot state is on disk, or the watcher could find no sign
  // that it got into the game.
  ASSERT_TRUE(ruvo::test::wait_for_json(world.native(gta(R"(RUVO\logs\boot_state.json)")), 30s)
                  .has_value());
  // Gone before the watcher's first pass, so its two reports follow without a pause.
  (void)game->terminate(1);
  (void)game->wait(30s);

  launch::AttemptEnd end = failed_at("handoff", "");
  end.pid = game->pid();
  end.scrubbed_text.clear();
  end.settings = commands::load_state();
  launch::finish_attempt(end);
  const auto requests = service.wait_for(3);
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::string> phases;
  for (const auto& r : requests) {
    const json body = json::parse(r.body);
    phases.push_back(body["phase"]);
    EXPECT_EQ(body["attempt_id"], std::string(32, 'c'));
  }
  // Sorted because the order of arrival is not part of this check.
  std::sort(phases.begin(), phases.end());
  EXPECT_EQ(phases, (std::vector<std::string>{"end", "final", "handoff"}));
  EXPECT_EQ(commands::load_state().perf_streak, 0u) << "the watcher booked the start as a success";
}

}  // namespace
