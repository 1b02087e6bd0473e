#include <atomic>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "game/game.h"
#include "launch/game_start.h"
#include "launch_fixture.h"
#include "os/process.h"
#include "os/registry.h"
#include "support/recording_sink.h"

namespace launch = ruvo::launch;
namespace game = ruvo::game;
namespace reg = ruvo::os::registry;
using namespace std::chrono_literals;
using nlohmann::json;
using ruvo::test::kGta;

namespace {

// Shortened waits, so that three load attempts of 300 ms each and the pauses between them stay
// around a second.
const launch::StartTimings kQuick{.poll = 20ms, .inject_pause = 20ms, .load_wait = 300ms};

class GameStartTest : public ruvo::test::LaunchWorldTest {
 protected:
  // The seconds passed to the tick callback, in order of arrival.
  std::vector<std::uint64_t> ticks;
  // Returned from each tick, where true asks start_game to give up. It has to be set before
  // start(), which does not return until the start is over.
  std::atomic<bool> stop_at_first{false};

  std::expected<std::uint32_t, launch::GameStartError> start(std::string_view name = "Kim_Minsu",
                                                              std::string_view host = "play.example.test") {
    return launch::start_game(kGta, name, host, 7777, "0.1.32", [this](std::uint64_t s) {
      ticks.push_back(s);
      return stop_at_first.load();
    }, kQuick);
  }

  // Throws if the error is one of the other kinds, so a test that expects a step and a code fails
  // when it gets, say, InvalidName.
  static const game::LaunchError& launch_error(const launch::GameStartError& e) {
    return std::get<game::LaunchError>(e);
  }

  static bool alive(std::uint32_t pid) { return ruvo::os::process::alive(pid); }
};

// Failures come back as text in angle brackets, so a failed comparison prints the reason instead
// of an empty string.
std::string reg_text(std::string_view name) {
  auto v = reg::get_value(reg::Hive::CurrentUser, reg::View::Default, R"(Software\SAMP)", name);
  if (!v) return "<" + v.error().text() + ">";
  return v->type == reg::ValueType::Sz ? v->text : "<not text>";
}

TEST_F(GameStartTest, StartsTheGameWithTheSampCommandLineAndLoadsSampDll) {
  auto pid = start();
  ASSERT_TRUE(pid.has_value()) << launch::display(pid.error());
  // Ends the game when the test leaves, including by a failed assertion further down.
  ruvo::test::KillOnExit kill(*pid);
  json rec = record();
  EXPECT_EQ(rec["pid"], *pid);
  // The first argument is compared with itself, so only the arguments after the program name are
  // pinned.
  EXPECT_EQ(rec["argv"], json({rec["argv"][0], "-c", "-n", "Kim_Minsu", "-h", "play.example.test", "-p", "7777"}));
  EXPECT_EQ(rec["cwd"], world.native(kGta));
  std::vector<std::string> env = rec["environment"];
  EXPECT_NE(std::find(env.begin(), env.end(), "RUVO_LAUNCHER_VERSION=0.1.32"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "__COMPAT_LAYER="), env.end()) << "set even when empty";
  // One entry means the first load attempt succeeded and was not repeated.
  ASSERT_EQ(rec["loads"].size(), 1u);
  EXPECT_EQ(rec["loads"][0]["library"], std::string(kGta) + "\\samp.dll");
  EXPECT_EQ(reg_text("PlayerName"), "Kim_Minsu");
  EXPECT_EQ(reg_text("gta_sa_exe"), std::string(kGta) + "\\gta_sa.exe");
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks.front(), 0u);

  // Every phase opens and closes in order, inject with "ok".
  const std::string log = log_text();
  // Only moves forward past each match, so the steps must appear in this order and none may start
  // before the one ahead of it has ended.
  std::size_t at = 0;
  for (const char* phase : {"runtime_check", "compat_flags", "registry", "process_start", "wait_modules", "inject"}) {
    std::smatch m;
    // A named string, because the match holds iterators into it. The position is added to at
    // before rest is assigned again, which would invalidate them.
    std::string rest = log.substr(at);
    ASSERT_TRUE(std::regex_search(rest, m, std::regex(std::string("step=") + phase + " start\n")))
        << phase << "\n" << log;
    at += m.position() + m.length();
    rest = log.substr(at);
    ASSERT_TRUE(std::regex_search(rest, m, std::regex(std::string("step=") + phase + " end duration_ms=\\d+ outcome=ok\n")))
        << phase << "\n" << log;
    at += m.position() + m.length();
  }
  EXPECT_TRUE(std::regex_search(log, std::regex("game integrity=[a-z]+ elevated=(0|1|unknown) launcher_elevated=false\n")))
      << log;
}

// The name is checked first, then the host, then the required files. A host is refused when it is
// empty, or holds a quote or any of the tried kinds of white space, the no-break and ideographic
// spaces among them.
TEST_F(GameStartTest, ChecksBeforeAnyProcessWork) {
  struct Case {
    std::string name, host;
    std::string_view step, code;  // empty step: InvalidName
    std::function<void()> arrange;
  };
  // The order of the rows matters, because arrange changes the world for good: one row removes
  // samp.dll, and the next puts it back before removing bass.dll. Moved ahead, either of them
  // would change the errors of the rows that follow.
  const std::vector<Case> cases = {
      {"ab", "h", "", "", {}},
      {"Kim Minsu", "", "", "", {}},  // the name is looked at before the host
      {"Kim_Minsu", "", "process_start", "invalid_host", {}},
      {"Kim_Minsu", " play.test", "process_start", "invalid_host", {}},
      {"Kim_Minsu", "play\t.test", "process_start", "invalid_host", {}},
      {"Kim_Minsu", "play\u00a0.test", "process_start", "invalid_host", {}},
      {"Kim_Minsu", "play\u3000.test", "process_start", "invalid_host", {}},
      {"Kim_Minsu", "play\".test", "process_start", "invalid_host", {}},
      {"Kim_Minsu", "play.test", "verify", "required_file_missing",
       [&] { ASSERT_EQ(std::remove(world.native(gta("samp.dll")).c_str()), 0); }},
      {"Kim_Minsu", "play.test", "runtime_check", "dependency_missing",
       [&] {
         world.write_file(gta("samp.dll"), "samp");
         ASSERT_EQ(std::remove(world.native(gta("bass.dll")).c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    if (c.arrange) c.arrange();
    auto got = start(c.name, c.host);
    ASSERT_FALSE(got.has_value()) << c.name << "|" << c.host;
    if (c.step.empty()) {
      EXPECT_TRUE(std::holds_alternative<launch::InvalidName>(got.error())) << c.name;
      EXPECT_EQ(launch::display(got.error()),
                "닉네임이 올바르지 않습니다. SA-MP 닉네임을 Firstname_Lastname 형식으로 입력하세요.");
    } else {
      EXPECT_EQ(launch_error(got.error()).step, c.step) << c.host;
      EXPECT_EQ(launch_error(got.error()).code, c.code) << c.host;
    }
  }
  EXPECT_TRUE(record().is_null()) << "no game was started";
  // The checks come before the registry step, so a refused start leaves no player name behind.
  EXPECT_EQ(log_text().find("step=registry"), std::string::npos);
}

// The other game runs from a different folder, so it is found by program name and not by path. The
// check lies between the runtime check, which has ended in the log, and the compatibility flags,
// which have not begun.
TEST_F(GameStartTest, ARunningGameIsAlreadyRunningAfterTheRuntimeCheck) {
  ruvo::test::install_program(world, "standin_sleeper", R"(C:\Other\gta_sa.exe)");
  ruvo::os::process::StartInfo info{R"(C:\Other\gta_sa.exe)", R"("C:\Other\gta_sa.exe")", "", std::nullopt};
  auto other = ruvo::os::process::start(info);
  ASSERT_TRUE(other.has_value());
  ruvo::test::KillOnExit kill(other->pid());
  auto got = start();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(std::holds_alternative<launch::AlreadyRunning>(got.error()));
  EXPECT_EQ(launch::display(got.error()), "gta_sa.exe 가 이미 실행 중입니다. 게임을 완전히 종료한 뒤 다시 시작하세요.");
  EXPECT_TRUE(std::regex_search(log_text(), std::regex("step=runtime_check end duration_ms=\\d+ outcome=ok\n")));
  EXPECT_EQ(log_text().find("step=compat_flags"), std::string::npos);
}

// The stop is answered at the first tick, so ticks holds the single value 0. The marker is written
// and the game is gone by the time start() returns.
TEST_F(GameStartTest, AStopDuringTheModuleWaitWritesTheMarkerAndEndsTheGame) {
  script(json::object());  // the game never loads its sound libraries
  stop_at_first = true;
  auto got = start();
  ASSERT_FALSE(got.has_value());
  const auto& e = launch_error(got.error());
  EXPECT_EQ(e.step, "wait_modules");
  EXPECT_EQ(e.code, "user_stop");
  EXPECT_EQ(e.text, "게임 시작을 그만뒀습니다. 다시 시작하려면 게임 시작을 누르세요.");
  EXPECT_EQ(ticks, std::vector<std::uint64_t>{0});
  std::smatch m;
  const std::string marker = stop_marker();
  // The failed start returns no process id, so it is taken from the marker to check that this very
  // process has ended.
  ASSERT_TRUE(std::regex_match(marker, m, std::regex("\\{\"pid\":(\\d+),\"reason\":\"user_stop\",\"time\":\\d{10}\\}")))
      << marker;
  EXPECT_FALSE(alive(static_cast<std::uint32_t>(std::stoul(m[1].str()))));
  EXPECT_TRUE(std::regex_search(log_text(), std::regex("step=wait_modules end duration_ms=\\d+ outcome=failed\n")));
}

// Without a marker the game is not ended: the error changes to stop_marker_failed and asks the
// player to close the window.
TEST_F(GameStartTest, AStopWhoseMarkerCannotBeWrittenLeavesTheGameRunning) {
  script(json::object());
  // With this variable gone, the marker has no folder to be written to.
  world.set_env("LOCALAPPDATA", std::nullopt);
  stop_at_first = true;
  auto got = start();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(launch_error(got.error()).code, "stop_marker_failed");
  EXPECT_EQ(launch_error(got.error()).text, "중단 표시를 저장하지 못했습니다. 게임 창을 직접 닫아 주세요.");
  // Waited for, because the game is still running and may not have written its record yet.
  auto rec = ruvo::test::wait_for_json(world.native(gta("standin_game.record.json")), 10s);
  ASSERT_TRUE(rec.has_value());
  const auto pid = static_cast<std::uint32_t>((*rec)["pid"].get<int>());
  ruvo::test::KillOnExit kill(pid);
  EXPECT_TRUE(alive(pid));
}

TEST_F(GameStartTest, AGameThatEndsBeforeItsLibrariesIsProcessEnded) {
  script({{"exit_after_ms", 0}});
  auto got = start();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(launch_error(got.error()).step, "wait_modules");
  EXPECT_EQ(launch_error(got.error()).code, "process_ended");
  // Which text depends on whether a module snapshot failed while the game was ending.
  const std::string& text = launch_error(got.error()).text;
  EXPECT_TRUE(text ==
                  "주입 전에 gta_sa.exe 가 종료됐습니다. 호환성 설정과 백신 격리 내역을 확인하고, samp.exe 를 직접 실행해 "
                  "오류를 확인하세요." ||
              std::regex_match(text, std::regex("게임 모듈 목록을 읽지 못했고, 주입 전에 게임이 종료됐습니다 \\(.+ \\(os "
                                                "error \\d+\\)\\)\\. 백신 격리 내역을 확인하세요\\.")))
      << text;
}

// Both ways of failing, a load that returns NULL and one that does not answer, are tried three
// times and end in the same error. Only the logged detail tells them apart. The game is ended
// afterwards and the marker names inject_failed as the reason.
TEST_F(GameStartTest, ALoadThatFailsThreeTimesEndsTheGameWithInjectFailed) {
  struct Case {
    const char* mode;
    const char* detail;
  };
  for (const Case c : {Case{"refuse", "LoadLibraryW returned NULL"},
                       Case{"silent", "LoadLibraryW did not finish within 10 s"}}) {
    // vorbis.dll is reported as loaded so that the wait for modules succeeds and the failure falls
    // into the inject step.
    script({{"modules", {"vorbis.dll"}}, {"load", c.mode}});
    const auto begin = std::chrono::steady_clock::now();
    auto got = start();
    ASSERT_FALSE(got.has_value()) << c.mode;
    // The logged detail says 10 s whatever the timing in use. Three silent attempts at 300 ms take
    // about 0.9 s, while real waits of 10 s would go far past this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 8s) << "the seam's shortened wait is used";
    const auto& e = launch_error(got.error());
    EXPECT_EQ(e.step, "inject");
    EXPECT_EQ(e.code, "inject_failed");
    EXPECT_EQ(e.text,
              "SA-MP(samp.dll)를 게임에 불러오지 못했습니다. 백신에서 GTA 폴더를 예외로 넣고 다시 시작해 주세요. 계속되면 "
              "DirectX 최종 사용자 런타임을 설치해 주세요: https://www.microsoft.com/download/details.aspx?id=35");
    json rec = record();
    EXPECT_EQ(rec["loads"].size(), 3u) << c.mode;
    EXPECT_FALSE(alive(static_cast<std::uint32_t>(rec["pid"].get<int>())));
    EXPECT_NE(stop_marker().find("\"reason\":\"inject_failed\""), std::string::npos);
    EXPECT_NE(log_text().find(std::string("inject failure detail: ") + c.detail), std::string::npos) << log_text();
  }
}

// samp.dll is found in the module list whatever its case, and no load is attempted. The step then
// ends with "already" instead of "ok", and the start still counts as a success.
TEST_F(GameStartTest, ALibraryLoadedBeforeTheFirstAttemptIsAlready) {
  script({{"modules", {"vorbis.dll", "SAMP.DLL"}}});
  auto pid = start();
  ASSERT_TRUE(pid.has_value());
  ruvo::test::KillOnExit kill(*pid);
  EXPECT_EQ(record()["loads"].size(), 0u);
  EXPECT_TRUE(std::regex_search(log_text(), std::regex("step=inject end duration_ms=\\d+ outcome=already\n")));
}

// 96 dpi is an unscaled display, so 120 means 125 percent. The same variable is set but empty in
// the unscaled start tested above.
TEST_F(GameStartTest, AScaledDisplayStartsTheGameHighDpiAware) {
  ruvo::test::set_facts(world, {{"dpi", 120}});
  auto pid = start();
  ASSERT_TRUE(pid.has_value());
  ruvo::test::KillOnExit kill(*pid);
  std::vector<std::string> env = record()["environment"];
  EXPECT_NE(std::find(env.begin(), env.end(), "__COMPAT_LAYER=HIGHDPIAWARE"), env.end());
  EXPECT_NE(log_text().find("display scaled (dpi 120): game starts HIGHDPIAWARE"), std::string::npos);
}

// The waiting time starts at 7 so that the case of 0 seconds proves a store took place. The event
// is sent from 20 seconds on and carries seconds, while the stored value is in milliseconds.
TEST(WaitTick, StoresMillisecondsEmitsFromTwentySecondsAndAnswersTheStopFlag) {
  ruvo::test::RecordingSink sink(false);  // a closed window changes nothing
  std::atomic<std::uint64_t> wait_ms{7};
  std::atomic<bool> stop{false};
  struct Case {
    std::uint64_t seconds;
    std::uint64_t ms;
    bool event;
  };
  // The last case is the smallest number of seconds whose milliseconds no longer fit 64 bits. The
  // result must stay at the maximum; wrapped around, a very long wait would look like a very short
  // one.
  for (const Case c : {Case{0, 0, false}, Case{19, 19000, false}, Case{20, 20000, true},
                       Case{UINT64_MAX / 1000 + 1, UINT64_MAX, true}}) {
    const std::size_t before = sink.events().size();
    EXPECT_FALSE(launch::wait_tick(wait_ms, sink, stop, c.seconds));
    EXPECT_EQ(wait_ms.load(), c.ms);
    EXPECT_EQ(sink.events().size(), before + (c.event ? 1 : 0)) << c.seconds;
    if (c.event) {
      EXPECT_EQ(sink.events().back().name, "launch://waiting");
      EXPECT_EQ(sink.events().back().payload, c.seconds);
    }
  }
  stop = true;
  // The flag alone decides the answer: the calls above returned false even when the sink belonged
  // to a closed window.
  EXPECT_TRUE(launch::wait_tick(wait_ms, sink, stop, 1));
}

// 740 is the Windows code for a program that needs elevation, and 2 means that a file was not
// found. The second stands for errors without a text of their own, which share spawn_failed and
// show the system's number.
TEST(SpawnError, ElevationRequiredHasItsOwnCodeAndText) {
  auto e = launch::spawn_error(ruvo::os::IoError::from_code(740));
  EXPECT_EQ(e.code, "elevation_required");
  // No placeholder may be left unfilled in the text the player sees.
  EXPECT_EQ(e.text.find("{}"), std::string::npos);
  auto other = launch::spawn_error(ruvo::os::IoError::from_code(2));
  EXPECT_EQ(other.step, "process_start");
  EXPECT_EQ(other.code, "spawn_failed");
  EXPECT_NE(other.text.find("(os error 2)"), std::string::npos) << other.text;
}

}  // namespace
