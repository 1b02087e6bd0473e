#include "os/process.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/standin.h"
#include "support/world_fixture.h"
#include "util/util.h"

namespace proc = ruvo::os::process;
using namespace std::chrono_literals;
using nlohmann::json;
using ruvo::test::KillOnExit;

namespace {

// Builds a Windows environment block: each entry is followed by a zero and one more zero closes
// the block, so {"A=1", "B=2"} becomes A=1 0 B=2 0 0. An empty list gives two zeros, because the
// closing zero alone would not be a complete empty block.
proc::EnvironmentBlock block_of(const std::vector<std::string>& entries) {
  proc::EnvironmentBlock block;
  for (const auto& e : entries) {
    auto wide = ruvo::util::to_wide(e);
    block.insert(block.end(), wide.begin(), wide.end());
    block.push_back(0);
  }
  if (entries.empty()) block.push_back(0);
  block.push_back(0);
  return block;
}

class ProcessTest : public ruvo::test::WorldTest {
 protected:
  // Starts a stand-in program installed at `windows_path`, with an environment that keeps
  // it in this world and a record file for the stand-in game.
  proc::Process start(const std::string& program, const std::string& windows_path,
                      std::vector<std::string> extra_env = {}) {
    ruvo::test::install_program(world, program, windows_path);
    proc::StartInfo info;
    info.application = windows_path;
    // The quotes keep a path with spaces together as the first argument.
    info.command_line = "\"" + windows_path + "\"";
    // The block is the child's whole environment and nothing is inherited beside it, so the
    // world's root must be added here. The list was taken by value, so the caller's copy does not
    // change.
    extra_env.push_back("RUVO_WORLD=" + world.root());
    info.environment = block_of(extra_env);
    auto p = proc::start(info);
    // A fatal gtest assertion can only be used in a function returning void, so a failed start is
    // reported by throwing.
    if (!p) throw std::runtime_error("cannot start " + windows_path + ": " + p.error().text());
    return std::move(*p);
  }
  std::string record_path() const { return world.root() + "/record.json"; }
};

TEST_F(ProcessTest, ListShowsTheWorldsProcessesWithTheirNameAndWindowsPath) {
  auto game = start("standin_sleeper", "C:\\Games\\GTA\\GTA_SA.EXE");
  KillOnExit k1(game.pid());
  // Started from outside every drive: not on this world's machine.
  proc::StartInfo outside;
  outside.application = ruvo::test::program_path("standin_sleeper");
  outside.command_line = "sleeper";
  auto other = proc::start(outside);
  ASSERT_TRUE(other);
  KillOnExit k2(other->pid());

  auto list = proc::list();
  ASSERT_TRUE(list);
  // Returns an iterator and not a bool, so a missing process shows up as list->end().
  auto has = [&](std::uint32_t pid) {
    return std::find_if(list->begin(), list->end(), [&](const auto& e) { return e.pid == pid; });
  };
  auto it = has(game.pid());
  ASSERT_NE(it, list->end());
  EXPECT_EQ(it->name, "GTA_SA.EXE");
  EXPECT_EQ(has(other->pid()), list->end());

  auto image = proc::image_path(game.pid());
  ASSERT_TRUE(image);
  EXPECT_EQ(*image, "C:\\Games\\GTA\\GTA_SA.EXE");
  auto modules = proc::module_names(game.pid());
  ASSERT_TRUE(modules);
  ASSERT_FALSE(modules->empty());
  EXPECT_EQ(modules->front(), "GTA_SA.EXE");
}

TEST_F(ProcessTest, WaitTerminateAndExitCodes) {
  struct Case {
    const char* name;
    json script;
    std::int64_t exit;
  };
  // A crash is reported the way a shell does it, as 128 plus the signal number: 128 + 11 is 139
  // for a segmentation fault.
  const std::vector<Case> cases = {
      {"clean exit", {{"exit_after_ms", 0}, {"exit_code", 7}}, 7},
      {"crash", {{"crash_after_ms", 0}}, 128 + 11},
  };
  for (const auto& c : cases) {
    world.write_file("C:\\G\\standin_game.json", c.script.dump());
    auto p = start("standin_game", "C:\\G\\gta_sa.exe");
    KillOnExit k(p.pid());
    auto ended = p.wait(5s);
    // The result has two layers: the outer one says whether waiting worked, the inner one whether
    // the process ended in time. A timeout is therefore a success holding false, as the sleeper
    // shows below.
    ASSERT_TRUE(ended && *ended) << c.name;
    EXPECT_EQ(p.exit_code(), c.exit) << c.name;
    EXPECT_FALSE(proc::alive(p.pid())) << c.name;
    // Ending a process that has already ended is refused with 5, access denied.
    EXPECT_EQ(p.terminate(1).error().code, 5) << c.name;
  }

  auto sleeper = start("standin_sleeper", "C:\\G\\sleep.exe");
  KillOnExit k(sleeper.pid());
  auto timed_out = sleeper.wait(50ms);
  ASSERT_TRUE(timed_out);
  EXPECT_FALSE(*timed_out);
  EXPECT_TRUE(proc::alive(sleeper.pid()));
  EXPECT_EQ(sleeper.exit_code(), std::nullopt);
  // A second handle opened by id sees the same process end.
  auto again = proc::Process::open(sleeper.pid());
  ASSERT_TRUE(again);
  ASSERT_TRUE(sleeper.terminate(3));
  ASSERT_TRUE(*again->wait(5s));
  // The code given to terminate on one handle is seen through the other.
  EXPECT_EQ(again->exit_code(), 3);
  EXPECT_FALSE(proc::alive(sleeper.pid()));

  // The id lies far above what Linux hands out, so no running process can have it; the answer is
  // 87, invalid parameter.
  EXPECT_EQ(proc::Process::open(0x7FFFFFF0u).error().code, 87);
}

TEST_F(ProcessTest, CommandLineIsSplitByTheCRuntimeRules) {
  struct Case {
    std::string line;
    std::vector<std::string> argv;
  };
  // Before a quote, each pair of backslashes gives one backslash, and an odd one left over makes
  // the quote literal: a\\\"b becomes a\"b. Elsewhere backslashes stay, as in a\\b. A doubled
  // quote inside quotes gives one quote. The program name has no escapes, so in the last case the
  // quote after "odd\" simply closes and "name" is joined on.
  const std::vector<Case> cases = {
      {R"("C:\Program Files\g.exe" a b)", {R"(C:\Program Files\g.exe)", "a", "b"}},
      {R"(g.exe "a b" "" c)", {"g.exe", "a b", "", "c"}},
      {R"(g "C:\Program Files\GTA\\" -n)", {"g", R"(C:\Program Files\GTA\)", "-n"}},
      {R"(g a\\\"b a\\b a\"b)", {"g", R"(a\"b)", R"(a\\b)", R"(a"b)"}},
      {R"(g "say ""hi""" x)", {"g", R"(say "hi")", "x"}},
      {"g \t a\tb  ", {"g", "a", "b"}},
      {R"("C:\odd\"name x)", {R"(C:\odd\name)", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(proc::split_command_line(c.line), c.argv) << c.line;
}

TEST_F(ProcessTest, StartGivesArgvWorkingFolderAndTheEnvironmentBlockAsIs) {
  world.write_file("C:\\Games\\GTA\\standin_game.json", json{{"record", record_path()}}.dump());
  ruvo::test::install_program(world, "standin_game", "C:\\Games\\GTA\\gta_sa.exe");
  std::filesystem::create_directories(world.native("C:\\Work Folder"));
  // The entry starting with "=" and the non-ASCII one are the kinds most easily lost on the way.
  // The child's record must equal this list, so nothing may be added, dropped or reordered.
  const std::vector<std::string> env = {"=C:=C:\\Games", "Path=C:\\Windows", "RUVO_WORLD=" + world.root(),
                                        "이름=값 😀"};
  proc::StartInfo info;
  info.application = "C:\\Games\\GTA\\gta_sa.exe";
  info.command_line = R"("C:\Games\GTA\gta_sa.exe" -c -n "Player One" -h 127.0.0.1 "C:\a b\\")";
  info.working_folder = "C:\\Work Folder";
  info.environment = block_of(env);
  auto p = proc::start(info);
  ASSERT_TRUE(p) << p.error().text();
  KillOnExit k(p->pid());
  // start returns before the child has written its record, so the test has to poll for it.
  auto rec = ruvo::test::wait_for_json(record_path(), 5s);
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["argv"],
            json({"C:\\Games\\GTA\\gta_sa.exe", "-c", "-n", "Player One", "-h", "127.0.0.1", "C:\\a b\\"}));
  EXPECT_EQ((*rec)["cwd"], world.native("C:\\Work Folder"));
  EXPECT_EQ((*rec)["environment"], json(env));
}

TEST_F(ProcessTest, StartFailuresCarryWindowsCodes) {
  proc::StartInfo missing;
  missing.application = "C:\\nothing\\here.exe";
  missing.command_line = "here.exe";
  EXPECT_EQ(proc::start(missing).error().code, 3);  // the folder is missing: path not found
  missing.application = "C:\\here.exe";
  EXPECT_EQ(proc::start(missing).error().code, 2);

  ruvo::test::install_program(world, "standin_sleeper", "C:\\G\\s.exe");
  proc::StartInfo bad_folder;
  bad_folder.application = "C:\\G\\s.exe";
  bad_folder.command_line = "s.exe";
  bad_folder.working_folder = "C:\\no folder";
  // The program exists, so only the working folder can be at fault; 267 means an invalid directory
  // name.
  EXPECT_EQ(proc::start(bad_folder).error().code, 267);
}

TEST_F(ProcessTest, LibraryLoadsAreAnsweredRefusedOrLeftToTimeOut) {
  world.write_file("C:\\G\\samp.dll", "not really a library");
  auto game = start("standin_game", "C:\\G\\gta_sa.exe");
  KillOnExit k(game.pid());
  // The game is already running when the script is first written, so a mode takes effect only
  // because the game consults the file again for later loads.
  auto set_mode = [&](const char* mode) { world.write_file("C:\\G\\standin_game.json", json{{"load", mode}}.dump()); };

  // The game listens once it runs; the first answer may need a moment.
  set_mode("load");
  // Starts out as an error so that r holds a failure until one of the polled calls succeeds.
  std::expected<proc::RemoteLoad, proc::RemoteError> r = std::unexpected(proc::RemoteError{});
  ruvo::test::wait_until(
      [&] {
        r = proc::load_library(game.pid(), "C:\\G\\samp.dll", 2s);
        return r.has_value();
      },
      5s);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, proc::RemoteLoad::Loaded);
  auto modules = proc::module_names(game.pid());
  ASSERT_TRUE(modules);
  EXPECT_NE(std::find(modules->begin(), modules->end(), "samp.dll"), modules->end());

  EXPECT_EQ(*proc::load_library(game.pid(), "C:\\G\\missing.dll", 2s), proc::RemoteLoad::ReturnedNull);
  set_mode("refuse");
  // A refused load looks the same as a missing library: both give ReturnedNull, so a caller cannot
  // tell them apart by this value.
  EXPECT_EQ(*proc::load_library(game.pid(), "C:\\G\\samp.dll", 2s), proc::RemoteLoad::ReturnedNull);
  set_mode("silent");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(*proc::load_library(game.pid(), "C:\\G\\samp.dll", 200ms), proc::RemoteLoad::TimedOut);
  // Only the lower bound is checked, since a busy machine may take longer than the timeout.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);

  auto sleeper = start("standin_sleeper", "C:\\G\\other.exe");
  KillOnExit k2(sleeper.pid());
  auto no_listener = proc::load_library(sleeper.pid(), "C:\\G\\samp.dll", 1s);
  ASSERT_FALSE(no_listener);
  // The step tells how far the attempt got. The sleeper exists but does not answer loads, so
  // opening it works and creating the thread fails; with an unknown id the opening itself fails.
  EXPECT_EQ(no_listener.error().step, proc::RemoteStep::CreateRemoteThread);
  auto no_process = proc::load_library(0x7FFFFFF0u, "C:\\G\\samp.dll", 1s);
  ASSERT_FALSE(no_process);
  EXPECT_EQ(no_process.error().step, proc::RemoteStep::OpenProcess);
  EXPECT_EQ(no_process.error().error.code, 87);
}

TEST_F(ProcessTest, AProcessStartedWithATokenCarriesIt) {
  // "token" describes what an ordinary child carries, "shell" the process whose token is borrowed.
  // They differ in both values, so the checks below can tell which one each child received.
  ruvo::test::set_facts(world, {{"token", {{"elevated", true}, {"integrity_rid", 0x3000}}},
                                {"shell", {{"pid", 1}, {"elevated", false}, {"integrity_rid", 0x2000}}}});
  ruvo::test::install_program(world, "standin_sleeper", "C:\\G\\a.exe");
  proc::StartInfo info;
  info.application = "C:\\G\\a.exe";
  info.command_line = "a.exe";
  auto shell_child = proc::start_with_token(1, info);
  ASSERT_TRUE(shell_child) << shell_child.error().text();
  KillOnExit k1(shell_child->pid());
  auto plain_child = proc::start(info);
  ASSERT_TRUE(plain_child);
  KillOnExit k2(plain_child->pid());

  auto t1 = ruvo::os::session::process_token(shell_child->pid());
  ASSERT_TRUE(t1);
  EXPECT_EQ(t1->elevated, false);
  EXPECT_EQ(t1->integrity_rid, 0x2000u);
  auto t2 = ruvo::os::session::process_token(plain_child->pid());
  ASSERT_TRUE(t2);
  EXPECT_EQ(t2->elevated, true);
  EXPECT_EQ(t2->integrity_rid, 0x3000u);

  // With this fact, duplicating the shell's token fails. The error must reach the caller as it is,
  // and the call must not fall back to a start with the ordinary token.
  ruvo::test::set_facts(world, {{"shell", {{"pid", 1}, {"duplicate_error", 1314}}}});
  EXPECT_EQ(proc::start_with_token(1, info).error().code, 1314);
}

}  // namespace
