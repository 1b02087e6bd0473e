// The program's start-up as a real child process: its two modes, the unelevated relaunch
// decided from the world's facts, and the housekeeping of the setup hook.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/window.h"
#include "main/main.h"
#include "support/closed_port.h"
#include "support/standin.h"
#include "support/world_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ruvo::test::window::Child;
using ruvo::test::window::read_text;

// Every file and folder below `root`, but the given one.
std::set<std::string> tree_of(const fs::path& root, const fs::path& except) {
  std::set<std::string> out;
  // Only paths are collected, so comparing two results shows what appeared or vanished, not a
  // change of contents. The iterator does not go into linked folders by default.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path() != except) out.insert(entry.path().string());
  }
  return out;
}

// Runs the real launcher binary against the fixture's world and judges it from outside, by exit
// code, output and the files it leaves.
class Startup : public ruvo::test::WorldTest {
 protected:
  void SetUp() override {
    run_ = fs::path(world.root()) / "run";
    fs::create_directories(run_);
    // A runtime folder has to be its owner's alone, and create_directories leaves the mode to the
    // umask.
    fs::permissions(run_, fs::perms::owner_all);
    log_ = fs::path(world.root()) / "appdata" / "RUVO Launcher" / "launcher.log";
  }

  // The launcher with these arguments after its path; no display, so a normal start ends
  // with 101 once it reaches the window.
  Child start(const std::vector<std::string>& args, const fs::path& output) {
    std::vector<std::string> argv{RUVO_LAUNCHER};
    argv.insert(argv.end(), args.begin(), args.end());
    using namespace ruvo::test::window;
    // The empty display variables keep the launcher off the desktop of whoever runs the tests, and
    // the runtime folder and HOME inside the world keep its files apart from a real user's.
    return spawn(argv,
                 launcher_env({{"DISPLAY", ""},
                               {"WAYLAND_DISPLAY", ""},
                               {"XDG_RUNTIME_DIR", run_.string()},
                               {"HOME", world.root()},
                               {"ASAN_OPTIONS", LEAK_CHECK},
                               {"LSAN_OPTIONS", LEAK_SUPPRESSIONS}}),
                 output);
  }

  // Given to the launcher as XDG_RUNTIME_DIR; the single-instance lock file lies in it.
  fs::path run_;
  fs::path log_;
};

TEST_F(Startup, ModesOnlyAsTheFirstArgument) {
  // Another instance holds the single-instance lock the whole time.
  const int lock = open((run_ / "RUVOLauncher-kr.ruvo.launcher.lock").c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  // LOCK_NB makes a lock that is already taken fail the test instead of hanging it. The lock
  // belongs to the open descriptor, so it holds until the close at the end, and O_CLOEXEC keeps
  // the started launchers from inheriting it.
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);

  // What the probe finds depends on the machine running the test, so any of the three words will
  // do unless the case takes the loader away.
  const std::set<std::string> probe_words{"ok\n", "missing\n", "no_device\n"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    nlohmann::json facts;  // merged into the world's facts first
    int code;
    std::string output;  // "word": one of the probe's words
    bool box = false;    // the old-Windows box instead of anything else
  };
  const nlohmann::json windows_8_1 = {{"major", 6}, {"minor", 3}, {"build", 9600}};
  const std::vector<Case> cases = {
      {"probe", {"--vulkan-probe"}, {{"libraries", nullptr}}, 0, "word"},
      {"probe without a loader",
       {"--vulkan-probe"},
       {{"libraries", {{"vulkan-1.dll", "/nonexistent/libvulkan.so.1"}}}},
       0,
       "missing\n"},
      {"probe, later arguments ignored",
       {"--vulkan-probe", "--selftest"},
       {{"libraries", nullptr}},
       0,
       "word"},
      {"self-test without a file", {"--selftest"}, nlohmann::json::object(), 1, ""},
      {"Windows 8.1, probe", {"--vulkan-probe"}, {{"windows_version", windows_8_1}}, 0, "", true},
      {"Windows 8.1, self-test",
       {"--selftest", "report.json"},
       {{"windows_version", windows_8_1}},
       0,
       "",
       true},
      {"Windows 8.1, normal start", {}, {{"windows_version", windows_8_1}}, 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Facts stay in the world from one case to the next, so the Windows version is reset before
    // the case's own facts are merged. The libraries fact is not reset here, which is why the
    // probe case after the one without a loader sets it to null itself.
    ruvo::test::set_facts(world, {{"windows_version", nullptr}});
    ruvo::test::set_facts(world, c.facts);
    const fs::path out = fs::path(world.root()) / "out.txt";
    const fs::path box = fs::path(world.root()) / "message_box.log.jsonl";
    fs::remove(out);
    // A log left by an earlier case would hide a missing box, and a second line in it would no
    // longer parse as one JSON value.
    fs::remove(box);
    // Taken after the facts are written and the old files removed, so any later difference comes
    // from the launcher. The output file is left out because the test itself has it created.
    std::set<std::string> expected = tree_of(world.root(), out);
    Child launcher = start(c.args, out);
    EXPECT_EQ(launcher.wait(30s), c.code) << read_text(out);
    if (c.output == "word")
      EXPECT_TRUE(probe_words.contains(read_text(out))) << read_text(out);
    else
      EXPECT_EQ(read_text(out), c.output);
    if (c.box) {
      const auto shown = nlohmann::json::parse(read_text(box), nullptr, false);
      EXPECT_EQ(shown, (nlohmann::json{{"text", "RU:VO 접속기는 Windows 10 이상에서만 실행됩니다."},
                                       {"caption", "RU:VO"},
                                       {"style", 16}}));
      // The record of the box is the one new file such a case may leave.
      expected.insert(box.string());
    }
    // Nothing else written: no log, no settings, no report, no world change.
    EXPECT_EQ(tree_of(world.root(), out), expected);
  }
  close(lock);
}

// Only the exact word in first place selects a mode: another case, a value joined with "=" or a
// word before it makes it an ordinary argument. Exit code 101 with the window error shows that the
// start went all the way to the missing display.
TEST_F(Startup, ASwitchInAnyOtherPlaceStartsNormally) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"x", "--selftest"},
                                             {"x", "--vulkan-probe"},
                                             {"--Vulkan-probe"},
                                             {"--selftest=report.json"}}) {
    SCOPED_TRACE(args.back());
    const fs::path out = fs::path(world.root()) / "out.txt";
    fs::remove(out);
    Child launcher = start(args, out);
    EXPECT_EQ(launcher.wait(30s), 101) << read_text(out);
    EXPECT_NE(read_text(out).find("error while running the launcher"), std::string::npos)
        << read_text(out);
  }
}

TEST_F(Startup, SelfTestWithAFileWritesItsReport) {
  // No GTA folder: the shorter check list, which cannot pass. No outside server either.
  const ruvo::test::ClosedTcpPort down;
  // Points the file server address at a loopback port where nothing listens, so the check fails
  // here without reaching a real server.
  world.set_env("RUVO_TEST_FILES_BASE", "https://127.0.0.1:" + std::to_string(down.port()));
  const fs::path report = fs::path(world.root()) / "report.json";
  const fs::path out = fs::path(world.root()) / "out.txt";
  Child launcher = start({"--selftest", report.string()}, out);
  // Failed checks give exit code 1, but the report must still have been written.
  EXPECT_EQ(launcher.wait(60s), 1) << read_text(out);
  const auto written = nlohmann::json::parse(read_text(report), nullptr, false);
  // Text that does not parse gives a discarded value instead of an exception, so this stops the
  // test before the value is indexed.
  ASSERT_TRUE(written.is_object()) << read_text(report);
  EXPECT_TRUE(written["checks"].is_array());
}

// Goes through every mix of launcher elevation, shell elevation and marker, 2 x 3 x 2 = 12 cases,
// and one more for a token that cannot be duplicated. Just one of the 13 may start the launcher
// again.
TEST_F(Startup, ElevatedUnderAnUnelevatedShellStartsAgainUnelevated) {
  const std::string probe = ruvo::test::program_path("relaunch_probe");
  struct Case {
    bool elevated;
    nlohmann::json shell_elevated;  // null: unreadable
    bool marked;
    bool token_usable = true;  // false: its token cannot be duplicated for the start
  };
  std::vector<Case> cases;
  for (bool elevated : {false, true})
    for (const nlohmann::json& shell :
         {nlohmann::json(true), nlohmann::json(false), nlohmann::json(nullptr)})
      for (bool marked : {false, true}) cases.push_back({elevated, shell, marked});
  // Takes the one mix that would otherwise relaunch, so the token alone makes the difference.
  cases.push_back({true, false, false, false});  // the shell's token cannot be duplicated

  int n = 0;
  for (const Case& c : cases) {
    // The same fact as the log line words it: null becomes None, false becomes Some(false).
    const std::string shell_text =
        c.shell_elevated.is_null() ? "None"
                                   : (c.shell_elevated.get<bool>() ? "Some(true)" : "Some(false)");
    SCOPED_TRACE(std::string("elevated=") + (c.elevated ? "1" : "0") + " shell=" + shell_text +
                 " marked=" + (c.marked ? "1" : "0") + " token=" + (c.token_usable ? "1" : "0"));
    // A file of its own for each case, so a record from one relaunch cannot be taken for that of
    // another.
    const std::string record = world.root() + "/relaunched-" + std::to_string(++n) + ".json";
    // The environment entry names this world, so a program started with the shell's environment
    // can still find it.
    nlohmann::json shell = {{"pid", 1},
                            {"elevated", c.shell_elevated},
                            {"integrity_rid", 0x2000},
                            {"environment", {"RUVO_WORLD=" + world.root()}}};
    if (!c.token_usable) shell["duplicate_error"] = 5;
    // The launcher's own path is mapped to the probe, so a relaunch runs a program that records
    // its arguments and elevation instead of a second launcher.
    ruvo::test::set_facts(
        world,
        {{"token", {{"elevated", c.elevated}, {"integrity_rid", c.elevated ? 0x3000 : 0x2000}}},
         {"shell", shell},
         {"programs", {{RUVO_LAUNCHER, probe}}}});
    // The checks below search the whole log, so lines of the case before must be gone.
    fs::remove(log_);
    // The record path serves two programs: to the launcher it is an ordinary first argument, and
    // the relaunched probe receives it in the same place as the file to write.
    std::vector<std::string> args{record};
    if (c.marked) args.push_back("--unelevated");
    const fs::path out = fs::path(world.root()) / "out.txt";
    Child launcher = start(args, out);
    const std::optional<int> code = launcher.wait(30s);
    const std::string log = read_text(log_);

    // An unreadable shell is null, and null does not equal false, so it counts as no reason to
    // relaunch. The marker rules out a second relaunch and with it an endless chain.
    const bool relaunch = c.elevated && c.shell_elevated == false && !c.marked && c.token_usable;
    // The relaunched field tells whether this process carries the marker, not what it is about to
    // do: the run that goes on to relaunch still logs relaunched=false. Every elevated case logs
    // the line, the others do not.
    const std::string elevated_line = "[startup] launcher elevated, shell_elevated=" + shell_text +
                                      " relaunched=" + (c.marked ? "true" : "false");
    EXPECT_EQ(log.find(elevated_line) != std::string::npos, c.elevated) << log;
    EXPECT_EQ(log.find("[startup] relaunched non-elevated as pid ") != std::string::npos, relaunch)
        << log;
    const bool tried_and_failed =
        c.elevated && c.shell_elevated == false && !c.marked && !c.token_usable;
    EXPECT_EQ(log.find("[startup] non-elevated relaunch failed: ") != std::string::npos,
              tried_and_failed)
        << log;
    if (relaunch) {
      EXPECT_EQ(code, 0) << read_text(out);
      // The first launcher exits without waiting for the new process, so its record may come
      // later.
      const auto rec = ruvo::test::wait_for_json(record, 90s);
      ASSERT_TRUE(rec.has_value());
      // The original arguments are kept in order and the marker is added at the end.
      EXPECT_EQ((*rec)["argv"], nlohmann::json({RUVO_LAUNCHER, record, "--unelevated"}));
      EXPECT_EQ((*rec)["launcher_elevated"], false);
    } else {
      // Went on to the window (none here), and nothing was started again.
      EXPECT_EQ(code, 101) << read_text(out);
      EXPECT_FALSE(fs::exists(record));
    }
  }
}

// ---- The setup hook's housekeeping, in this process ----

class Housekeeping : public ruvo::test::WorldTest {
 protected:
  // With these variables gone, no user folder can be found through them; the second test relies on
  // that until it sets the documents folder as a fact. LOCALAPPDATA gets a fixed value because the
  // icon marker and the current cef folder lie below it.
  void SetUp() override {
    world.set_env("HOME", std::nullopt);
    world.set_env("USERPROFILE", std::nullopt);
    world.set_env("OneDrive", std::nullopt);
    world.set_env("LOCALAPPDATA", R"(C:\Users\p\AppData\Local)");
  }
  std::string log_text() const {
    return read_text(fs::path(world.root()) / "appdata" / "RUVO Launcher" / "launcher.log");
  }
  std::vector<nlohmann::json> started() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_text(fs::path(world.root()) / "opener.log.jsonl"));
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
};

TEST_F(Housekeeping, IconCacheRefreshedOncePerVersion) {
  ruvo::test::set_facts(
      world,
      {{"programs",
        {{R"(C:\Windows\System32\ie4uinit.exe)", ruvo::test::program_path("standin_opener")}}}});
  const std::string marker = R"(C:\Users\p\AppData\Local\RUVO\launcher_icon_version)";
  struct Case {
    const char* name;
    std::optional<std::string> held;  // none: no marker
    bool refresh;
  };
  // Blanks and line ends around the held version do not count, so "  0.1.32 \t" equals 0.1.32. The
  // last case gives its length because the text holds a NUL, which would otherwise end it early.
  const std::vector<Case> cases = {
      {"first start", std::nullopt, true},
      {"same version", "0.1.32", false},
      {"same version, line end", "0.1.32\r\n", false},
      {"blanks around", "  0.1.32 \t", false},
      {"older version", "0.1.31", true},
      {"not text", std::string("\xff\xfe\x00", 3), true},
  };
  std::size_t starts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(world.native(marker), ec);
    if (c.held) world.write_file(marker, *c.held);
    EXPECT_EQ(ruvo::main::refresh_icon_cache("0.1.32"), c.refresh);
    // After a refresh the marker holds the bare version; without one it keeps its old bytes,
    // blanks included.
    EXPECT_EQ(world.read_file(marker), c.refresh ? "0.1.32" : *c.held);
    if (c.refresh) {
      ++starts;
      // The tool runs as a process of its own, so its line can appear after refresh_icon_cache has
      // returned.
      ASSERT_TRUE(ruvo::test::wait_until([&] { return started().size() == starts; }, 90s));
      EXPECT_EQ(started().back()["argv"], nlohmann::json({"-show"}));
    }
  }
  // Three of the six cases refresh, so a start made by one of the others would show up as a higher
  // count.
  EXPECT_EQ(started().size(), starts);

  // Without this folder there is no place for the marker, and the answer is false even for a new
  // version.
  world.set_env("LOCALAPPDATA", std::nullopt);
  EXPECT_FALSE(ruvo::main::refresh_icon_cache("0.1.33"));
}

TEST_F(Housekeeping, PreparesTheUserFolderAndRemovesOldCachesWithoutFollowingLinks) {
  // Without a user files folder only the startup line is written.
  ruvo::main::startup_housekeeping();
  EXPECT_NE(log_text().find("[startup] GTA 사용자 폴더를 찾을 수 없습니다."), std::string::npos)
      << log_text();
  EXPECT_EQ(log_text().find("[cleanup]"), std::string::npos) << log_text();

  const std::string user = R"(C:\Users\p\Documents\GTA San Andreas User Files)";
  ruvo::test::set_facts(world, {{"known_folders", {{"documents", R"(C:\Users\p\Documents)"}}}});
  // The three cache files hold 5, 7 and 1 bytes, which add up to the 13 that the log line must
  // report.
  world.write_file(user + R"(\RUVO\cef\cef_cache\a.bin)", "12345");
  world.write_file(user + R"(\RUVO\cef\cef_cache\sub\b.bin)", "1234567");
  world.write_file(user + R"(\RUVO\cef\cache\c.bin)", "1");
  world.write_file(R"(C:\Keep\precious.txt)", "keep");
  // Both links lead to a folder outside the cache, one at the top and one a level down. Removal
  // has to delete the links themselves and leave precious.txt alone.
  fs::create_directory_symlink(world.native(R"(C:\Keep)"),
                               world.native(user + R"(\RUVO\cef\cef_cache\link_top)"));
  fs::create_directory_symlink(world.native(R"(C:\Keep)"),
                               world.native(user + R"(\RUVO\cef\cef_cache\sub\link_deep)"));

  // The current place does not exist yet: nothing is removed and nothing logged.
  fs::remove(fs::path(world.root()) / "appdata" / "RUVO Launcher" / "launcher.log");
  ruvo::main::startup_housekeeping();
  EXPECT_TRUE(fs::exists(world.native(user + R"(\RUVO\cef\cef_cache\a.bin)")));
  // The user folder is prepared in the same call, although the old caches have to stay for now.
  EXPECT_TRUE(fs::is_regular_file(world.native(user + R"(\SAMP\sa-mp.cfg)")));
  EXPECT_TRUE(fs::is_directory(world.native(user + R"(\SAMP\screens)")));
  EXPECT_EQ(log_text().find("[startup]"), std::string::npos) << log_text();
  EXPECT_EQ(log_text().find("[cleanup]"), std::string::npos) << log_text();

  // Once the current cef folder exists, the next call may remove the old ones.
  fs::create_directories(world.native(R"(C:\Users\p\AppData\Local\RUVO\cef)"));
  // Entries are counted at the top of each cache folder, so sub is one entry whatever lies in it:
  // three in cef_cache and one in cache make 4.
  ruvo::main::startup_housekeeping();
  EXPECT_FALSE(fs::exists(world.native(user + R"(\RUVO\cef\cef_cache)")));
  EXPECT_FALSE(fs::exists(world.native(user + R"(\RUVO\cef\cache)")));
  EXPECT_EQ(world.read_file(R"(C:\Keep\precious.txt)"), "keep");
  // a.bin, sub and link_top; then c.bin. Bytes of the files only, links not followed.
  EXPECT_NE(
      log_text().find("[cleanup] old Documents RUVO\\cef cache folders: 4 entries, 13 bytes freed"),
      std::string::npos)
      << log_text();
}

}  // namespace
