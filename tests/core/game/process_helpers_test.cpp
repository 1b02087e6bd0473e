#include <signal.h>

#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "game/game.h"
#include "os/registry.h"
#include "support/standin.h"
#include "support/world_fixture.h"

namespace game = ruvo::game;
namespace proc = ruvo::os::process;
namespace reg = ruvo::os::registry;
using namespace std::chrono_literals;
using nlohmann::json;
using ruvo::test::KillOnExit;

namespace {

class GameHelpersTest : public ruvo::test::WorldTest {
 protected:
  // The launcher log is read below APPDATA and the stop marker below LOCALAPPDATA, at the absolute
  // paths the tests spell out, so a change here has to be made there too. The base SetUp() is not
  // called from this override.
  void SetUp() override {
    world.set_env("APPDATA", R"(C:\Users\p\AppData\Roaming)");
    world.set_env("LOCALAPPDATA", R"(C:\Users\p\AppData\Local)");
  }
  std::string log_text() const { return world.read_file(R"(C:\Users\p\AppData\Roaming\RUVO Launcher\launcher.log)"); }

  // Starts a stand-in program copied to `windows_path` as an ordinary child.
  proc::Process start(const std::string& program, const std::string& windows_path) {
    // The program has to be in the world under this path before it can be started from it.
    ruvo::test::install_program(world, program, windows_path);
    proc::StartInfo info;
    info.application = windows_path;
    // The quotes keep a path with spaces, such as C:\Games\GTA San Andreas\RUVO\bin\renderer.exe,
    // together as one argument.
    info.command_line = "\"" + windows_path + "\"";
    auto p = proc::start(info);
    // A fatal gtest assertion needs a function returning void, so a failed start throws instead,
    // which gtest reports as a failure of the running test.
    if (!p) throw std::runtime_error("cannot start " + windows_path + ": " + p.error().text());
    return std::move(*p);
  }
};

// The whole file name has to match, in any case: a longer ending, no ending or a prefix does not
// count. The cases run one after another because the question is about all running processes, not
// about one pid.
TEST_F(GameHelpersTest, OnlyAnExecutableNamedGtaSaExeCountsAsTheGame) {
  struct Case {
    const char* path;
    bool game;
  };
  const std::vector<Case> cases = {
      {R"(C:\Games\GTA\GTA_SA.EXE)", true},
      {R"(C:\Games\GTA\gta_sa.exe)", true},
      {R"(C:\Games\GTA\gta_sa.exe.bak)", false},
      {R"(C:\Games\GTA\gta_sa)", false},
      {R"(C:\Games\GTA\xgta_sa.exe)", false},
  };
  ASSERT_EQ(game::gta_process_running(), false);
  for (const auto& c : cases) {
    auto p = start("standin_sleeper", c.path);
    KillOnExit k(p.pid());
    EXPECT_EQ(game::gta_process_running(), c.game) << c.path;
    EXPECT_EQ(game::is_gta_running(), c.game) << c.path;
    auto closed = game::ensure_game_closed_for_update();
    // The guard's result is the reverse of the other two: a value when no game runs, an error text
    // when one does.
    EXPECT_EQ(closed.has_value(), !c.game) << c.path;
    if (c.game) {
      EXPECT_EQ(closed.error(), "게임이 켜져 있어 파일을 바꿀 수 없습니다. 게임을 완전히 끈 뒤 다시 업데이트하세요.");
    }
    // The process must be gone before the next turn, or a game left from one case would make the
    // following false case answer true.
    ASSERT_TRUE(p.terminate(1));
    ASSERT_TRUE(*p.wait(5s));
    EXPECT_FALSE(game::process_alive(p.pid()));
  }
}

// Both the file name and the folders right above it decide. C:\otherapp\bin\renderer.exe has the
// name but not the ruvo folder, and helper.exe has the folder but not the name, so both must
// survive.
TEST_F(GameHelpersTest, OnlyTheBrowserClientsRendererIsEnded) {
  auto ours = start("standin_sleeper", R"(C:\Games\GTA San Andreas\RUVO\bin\renderer.exe)");
  KillOnExit k1(ours.pid());
  auto other_app = start("standin_sleeper", R"(C:\otherapp\bin\renderer.exe)");
  KillOnExit k2(other_app.pid());
  auto other_name = start("standin_sleeper", R"(C:\Games\GTA San Andreas\RUVO\bin\helper.exe)");
  KillOnExit k3(other_name.pid());
  // The D: drive has to exist before a program can be installed on it.
  world.map_drive('d');
  auto upper = start("standin_sleeper", R"(D:\GTA\ruvo\BIN\RENDERER.EXE)");  // compared lower-cased
  KillOnExit k4(upper.pid());

  // The two are `ours` and `upper`. Their end is checked next without a wait, so the helper may
  // return only once they are gone.
  EXPECT_EQ(game::kill_renderer_processes(), 2u);
  EXPECT_FALSE(game::process_alive(ours.pid()));
  EXPECT_FALSE(game::process_alive(upper.pid()));
  EXPECT_EQ(ours.exit_code(), 1);
  EXPECT_TRUE(game::process_alive(other_app.pid()));
  EXPECT_TRUE(game::process_alive(other_name.pid()));
  // Renderers that have already ended are not counted again, and the two bystanders still do not
  // match.
  EXPECT_EQ(game::kill_renderer_processes(), 0u);

  // The update's guard ends the renderer too when no game runs.
  auto again = start("standin_sleeper", R"(C:\Games\GTA San Andreas\ruvo\bin\Renderer.exe)");
  KillOnExit k5(again.pid());
  EXPECT_TRUE(game::ensure_game_closed_for_update());
  EXPECT_TRUE(*again.wait(2s));
  EXPECT_TRUE(game::process_alive(other_app.pid()));
}

TEST_F(GameHelpersTest, StopMarkerBytesAndFailures) {
  // The exact bytes are compared: keys in the order pid, reason, time, and no spaces.
  EXPECT_EQ(game::stop_marker_json({4242, "user_stop", 1700000000}), R"({"pid":4242,"reason":"user_stop","time":1700000000})");

  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(game::write_stop_marker(4242, "user_stop"));
  const std::string text = world.read_file(R"(C:\Users\p\AppData\Local\RUVO\launcher_stop.json)");
  std::smatch m;
  // regex_match has to cover the whole text, so even a trailing newline in the file would fail
  // here. The group captures the time.
  ASSERT_TRUE(std::regex_match(text, m, std::regex(R"(\{"pid":4242,"reason":"user_stop","time":(\d+)\})"))) << text;
  const auto secs = std::stoull(m[1]);
  // The clock reading is cut to whole seconds as the marker's time is. With a start at
  // 1700000000.9 and a write in the same second, 1700000000 is compared with 1700000000 and
  // passes.
  EXPECT_GE(secs, static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count()));
  // An older marker is replaced.
  ASSERT_TRUE(game::write_stop_marker(7, "inject_failed"));
  // Only the start is compared because the time varies. Had the new marker been appended, the text
  // would still begin with pid 4242.
  EXPECT_TRUE(world.read_file(R"(C:\Users\p\AppData\Local\RUVO\launcher_stop.json)").starts_with(R"({"pid":7,"reason":"inject_failed","time":)"));

  // An empty variable and an unset one are handled alike: no marker is written and the result is
  // false.
  world.set_env("LOCALAPPDATA", "");
  EXPECT_FALSE(game::write_stop_marker(1, "user_stop"));
  EXPECT_NE(log_text().find("stop marker: LOCALAPPDATA missing"), std::string::npos);
  world.set_env("LOCALAPPDATA", std::nullopt);
  EXPECT_FALSE(game::write_stop_marker(1, "user_stop"));

  // A file where the folder should be.
  world.set_env("LOCALAPPDATA", R"(C:\Users\q\Local)");
  world.write_file(R"(C:\Users\q\Local\RUVO)", "a file");
  EXPECT_FALSE(game::write_stop_marker(1, "user_stop"));
  // The log stays readable here because it lies below APPDATA, which this test leaves alone.
  EXPECT_NE(log_text().find("stop marker directory failed: "), std::string::npos);
}

// Each call reports one problem at most, and bass.dll comes before DirectX. The steps add one file
// or folder at a time, so their order matters.
TEST_F(GameHelpersTest, RuntimeLibrariesAreCheckedInOrder) {
  const std::string bass_text =
      "GTA 폴더에 bass.dll 이 없습니다. 백신이 지웠을 수 있습니다. 백신에서 GTA 폴더를 예외로 넣고 접속기를 다시 켜면 다시 받습니다.";
  // The link is compared only by its beginning here and by its ending further down.
  const std::string dx_start = "DirectX 9 런타임(d3dx9_25.dll)이 없어 SA-MP 를 켤 수 없습니다. Microsoft \"DirectX 최종 사용자 런타임\"을 설치한 뒤 다시 시작해 주세요: https://";
  const std::string gta = R"(C:\Games\GTA)";
  world.write_file(R"(C:\Games\GTA\gta_sa.exe)", "x");

  // Both libraries are absent at this point, yet only the bass.dll text comes back.
  EXPECT_EQ(game::check_runtime_dlls(gta), bass_text);
  world.write_file(R"(C:\Windows\System32\d3dx9_25.dll)", "dx");
  EXPECT_EQ(game::check_runtime_dlls(gta), bass_text);  // whatever the DirectX state
  // With no SysWOW64 folder in the world, the copy in System32 counts.
  EXPECT_TRUE(game::directx9_runtime_present());

  world.write_file(R"(C:\Games\GTA\bass.dll)", "bass");
  EXPECT_EQ(game::check_runtime_dlls(gta), std::nullopt);

  // A 64-bit Windows: a 32-bit program's libraries come from SysWOW64 only.
  std::filesystem::create_directories(world.native(R"(C:\Windows\SysWOW64)"));
  // Creating the empty folder is enough to turn the answer, although the System32 copy is still
  // there.
  EXPECT_FALSE(game::directx9_runtime_present());
  auto dx = game::check_runtime_dlls(gta);
  ASSERT_TRUE(dx);
  EXPECT_TRUE(dx->starts_with(dx_start)) << *dx;
  EXPECT_TRUE(dx->ends_with("/download/details.aspx?id=35")) << *dx;
  world.write_file(R"(C:\Windows\SysWOW64\d3dx9_25.dll)", "dx");
  EXPECT_EQ(game::check_runtime_dlls(gta), std::nullopt);
}

TEST_F(GameHelpersTest, SampClientIsLoadedRefusedOrTimedOut) {
  world.write_file(R"(C:\Games\GTA\samp.dll)", "samp");
  world.write_file(R"(C:\Games\GTA\standin_game.json)",
                   json{{"modules", {"d3d9.dll", "vorbisFile.dll"}}, {"load", "load"}}.dump());
  auto p = start("standin_game", R"(C:\Games\GTA\gta_sa.exe)");
  KillOnExit k(p.pid());
  // Takes a new module list on every call, so it can be polled. A list that cannot be read counts
  // as not loaded, and names are compared with their case.
  auto has_module = [&](const std::string& name) {
    auto mods = game::process_module_names(p.pid());
    return mods && std::find(mods->begin(), mods->end(), name) != mods->end();
  };
  // A started process does not show its modules at once, and the loading below should begin with a
  // game that is already up.
  ASSERT_TRUE(ruvo::test::wait_until([&] { return has_module("d3d9.dll") && has_module("vorbisFile.dll"); }, 5s));
  EXPECT_FALSE(has_module("samp.dll"));

  EXPECT_TRUE(game::load_dll_into_process(p.pid(), R"(C:\Games\GTA\samp.dll)", 5s));
  EXPECT_TRUE(has_module("samp.dll"));

  world.write_file(R"(C:\Games\GTA\standin_game.json)", json{{"load", "refuse"}}.dump());
  EXPECT_EQ(game::load_dll_into_process(p.pid(), R"(C:\Games\GTA\samp.dll)", 5s).error(), "LoadLibraryW returned NULL");
  world.write_file(R"(C:\Games\GTA\standin_game.json)", json{{"load", "silent"}}.dump());
  EXPECT_EQ(game::load_dll_into_process(p.pid(), R"(C:\Games\GTA\samp.dll)", 300ms).error(),
            "LoadLibraryW did not finish within 10 s");

  // No process is expected to have this pid. Windows answers OpenProcess for an unknown pid with
  // error 87, invalid parameter; the wording before the code is left open.
  auto missing = game::load_dll_into_process(0x7FFFFFF0u, R"(C:\Games\GTA\samp.dll)");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::regex_match(missing.error(), std::regex(R"(OpenProcess: .+ \(os error 87\))"))) << missing.error();
  EXPECT_FALSE(game::process_module_names(0x7FFFFFF0u));
}

// GameProcess holds either a game spawned with the shell's token or an ordinary child, and
// terminate_and_wait has to end both.
TEST_F(GameHelpersTest, TerminateAndWaitEndsBothKindsOfGame) {
  ruvo::test::set_facts(world, {{"shell", {{"pid", 1}, {"elevated", false}}}});
  ruvo::test::install_program(world, "standin_sleeper", R"(C:\Games\GTA\gta_sa.exe)");
  auto spawn = ruvo::guard::spawn_with_shell_token(R"(C:\Games\GTA\gta_sa.exe)", {}, R"(C:\Games\GTA)", {}, {});
  ASSERT_TRUE(spawn);
  KillOnExit k1(spawn->pid);
  // Copied now because the next line moves the spawn result away.
  const std::uint32_t spawn_pid = spawn->pid;
  game::GameProcess shell_game{std::move(*spawn)};
  game::terminate_and_wait(shell_game);
  EXPECT_FALSE(game::process_alive(spawn_pid));

  auto child = start("standin_sleeper", R"(C:\Games\GTA\gta_sa.exe)");
  KillOnExit k2(child.pid());
  const std::uint32_t child_pid = child.pid();
  game::GameProcess plain{game::ChildProcess{std::move(child)}};
  game::terminate_and_wait(plain);
  EXPECT_FALSE(game::process_alive(child_pid));
  // The ended child stays inside the GameProcess, so its exit code can still be read.
  EXPECT_EQ(std::get<game::ChildProcess>(plain).process.exit_code(), 1);
  game::terminate_and_wait(plain);  // an ended game is left as it is
}

TEST_F(GameHelpersTest, AGameThatDoesNotEndIsWaitedForOnlyUpToTheWait) {
  // The launch's wait; the cases below take a shorter one, which shows the same bound.
  EXPECT_EQ(game::GAME_END_WAIT, 5000ms);
  // Short enough for a quick test, as each wait is expected to run its full length.
  constexpr auto wait = 300ms;
  // Held in a driver: the end request is accepted, the process goes on running.
  ruvo::test::set_facts(world, {{"shell", {{"pid", 1}, {"elevated", false}}},
                                {"stuck_on_terminate", {"gta_sa.exe"}}});
  ruvo::test::install_program(world, "standin_sleeper", R"(C:\Games\GTA\gta_sa.exe)");
  auto spawn = ruvo::guard::spawn_with_shell_token(R"(C:\Games\GTA\gta_sa.exe)", {},
                                                   R"(C:\Games\GTA)", {}, {});
  ASSERT_TRUE(spawn);
  KillOnExit k1(spawn->pid);
  // The stuck fact goes by file name, so a second gta_sa.exe in another folder is held as well.
  auto child = start("standin_sleeper", R"(C:\Games\Other GTA\gta_sa.exe)");
  KillOnExit k2(child.pid());

  struct Case {
    const char* kind;
    std::uint32_t pid;
    game::GameProcess game;
  };
  std::vector<Case> cases;
  // A braced list is evaluated from left to right, so the pid is read before the spawn result is
  // moved from. Swapping the members of Case would break this.
  cases.push_back({"shell spawn", spawn->pid, game::GameProcess{std::move(*spawn)}});
  cases.push_back({"child", child.pid(), game::GameProcess{game::ChildProcess{std::move(child)}}});
  std::vector<std::future<std::chrono::steady_clock::duration>> waits;
  for (auto& c : cases) {
    // The thread refers to an element of `cases`, so the vector must not grow from here on. It is
    // declared before `waits`: futures from std::async block in their destructor, so the threads
    // end before the elements go away.
    waits.push_back(std::async(std::launch::async, [&game = c.game, wait] {
      const auto begin = std::chrono::steady_clock::now();
      game::terminate_and_wait(game, wait);
      return std::chrono::steady_clock::now() - begin;
    }));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Without this limit an endless wait would hang the whole test run in get().
    if (waits[i].wait_for(60s) != std::future_status::ready) {
      ::kill(static_cast<pid_t>(cases[i].pid), SIGKILL);  // lets the wait end
      ADD_FAILURE() << cases[i].kind << ": still waiting after 60 s";
    }
    const auto waited = waits[i].get();
    // A process that never ends must use up the whole wait. A shorter time would mean the helper
    // gave up early, and the next check shows the process did outlive it.
    EXPECT_GE(waited, wait) << cases[i].kind;
    EXPECT_TRUE(game::process_alive(cases[i].pid)) << cases[i].kind;
  }
}

TEST_F(GameHelpersTest, SampRegistryValues) {
  ASSERT_TRUE(game::write_samp_registry_value("PlayerName", "플레이어"));
  ASSERT_TRUE(game::write_samp_registry_value("gta_sa_exe", R"(C:\Games\GTA\gta_sa.exe)"));
  // Read back through the registry layer itself, to show the hive and key the helper wrote to.
  auto stored = reg::get_value(reg::Hive::CurrentUser, reg::View::Default, "Software\\SAMP", "PlayerName");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, reg::Value::sz("플레이어"));
  auto access = game::samp_registry();
  EXPECT_EQ(access.read("gta_sa_exe"), R"(C:\Games\GTA\gta_sa.exe)");
  // Stored as PlayerName and found as playername: value names are matched without regard to case.
  EXPECT_EQ(access.read("playername"), "플레이어");

  ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, reg::View::Default, "Software\\SAMP", "dw", reg::Value::dw(5)));
  ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, reg::View::Default, "Software\\SAMP", "multi",
                             reg::Value::multi_sz({"a", "b"})));
  // The length is given because a plain C string would stop at the first NUL. %TEMP%\x is 8
  // characters, and the two written NULs and the literal's own make 11. The read below must end at
  // the x.
  ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, reg::View::Default, "Software\\SAMP", "exp",
                             reg::Value::expand_sz(std::string("%TEMP%\\x\0\0", 11))));
  // Set only after the value was stored, so the expansion has to happen on reading.
  world.set_env("TEMP", R"(C:\Users\p\AppData\Local\Temp)");
  // Only texts name a file: an expandable one once expanded, any other type not at all.
  EXPECT_EQ(game::read_samp_registry_value("dw"), std::nullopt);
  EXPECT_EQ(game::read_samp_registry_value("multi"), std::nullopt);
  EXPECT_EQ(game::read_samp_registry_value("exp"), R"(C:\Users\p\AppData\Local\Temp\x)");
  EXPECT_EQ(game::read_samp_registry_value("none"), std::nullopt);
  // The same values in the local machine's hive are not the SA-MP client's.
  EXPECT_FALSE(reg::key_exists(reg::Hive::LocalMachine, reg::View::Default, "Software\\SAMP"));
}

// The keys come lower-cased, the long form first and the short form second.
TEST_F(GameHelpersTest, ShortPathKeys) {
  const std::string exe = R"(C:\Program Files (x86)\Rockstar Games\GTA San Andreas\gta_sa.exe)";
  world.write_file(exe, "x");
  // No 8.3 names on the volume: both keys are the long form.
  auto plain = game::short_path_key(exe);
  const std::string long_key = R"(c:\program files (x86)\rockstar games\gta san andreas\gta_sa.exe)";
  EXPECT_EQ(plain, (std::vector<std::string>{long_key, long_key}));

  ruvo::test::set_facts(world, {{"short_names", {{exe, R"(C:\PROGRA~2\ROCKST~1\GTASAN~1\gta_sa.exe)"}}}});
  // Only the second key changes once the volume has a short name for the file.
  EXPECT_EQ(game::short_path_key(exe), (std::vector<std::string>{long_key, R"(c:\progra~2\rockst~1\gtasan~1\gta_sa.exe)"}));

  // A link is followed to the file it names.
  std::filesystem::create_directories(world.native(R"(C:\Links)"));
  std::filesystem::create_directory_symlink(world.native(R"(C:\Program Files (x86)\Rockstar Games\GTA San Andreas)"),
                                            world.native(R"(C:\Links\gta)"));
  // The key names the link's target, so the same game reached by two paths gets the same long key.
  EXPECT_EQ(game::short_path_key(R"(C:\Links\gta\gta_sa.exe)").front(), long_key);

  // A missing file keeps its own path and has no short form.
  EXPECT_EQ(game::short_path_key(R"(C:/Missing/GTA_SA.EXE)"), std::vector<std::string>{R"(c:\missing\gta_sa.exe)"});
}

// The source string is cleared after the call, so the check passes only if the error holds its own
// copy of the text.
TEST(LaunchError, KeepsStepCodeAndItsOwnText) {
  std::string text = "플레이어에게 보일 글";
  auto err = game::new_launch_error("process_start", "dependency_missing", text);
  text.clear();
  EXPECT_EQ(err.text, "플레이어에게 보일 글");
  EXPECT_EQ(err.step, "process_start");
  EXPECT_EQ(err.code, "dependency_missing");
}

}  // namespace
