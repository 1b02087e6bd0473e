// What the launcher relies on of processes, run against the stand-ins on Linux and against
// Windows (under wine in CI): the same cases, the same expected values.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "os/io_error.h"
#include "os/process.h"
#include "place.h"

namespace proc = ruvo::os::process;
using namespace std::chrono_literals;
using ruvo::test::contract::Place;

namespace {

// An upper bound for a slow machine, not a delay: a wait returns as soon as the child ends.
constexpr auto kLong = 60s;

// Lays the entries out as Windows expects: each ends with a NUL and one more NUL ends the block.
// {"A=1"} becomes A, =, 1, 0, 0, and an empty list becomes two NULs.
proc::EnvironmentBlock block_of(const std::vector<std::u16string>& entries) {
  proc::EnvironmentBlock block;
  for (const auto& e : entries) {
    block.insert(block.end(), e.begin(), e.end());
    block.push_back(0);
  }
  if (entries.empty()) block.push_back(0);
  block.push_back(0);
  return block;
}

// Windows may return a name in another case than it was given. Only A to Z change, so the bytes of
// Korean letters in UTF-8 stay whole.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return text;
}

// Each test gets its own folder with a fresh copy of the child program, so no test depends on a
// process or file of another.
class ProcessContract : public ::testing::Test {
 protected:
  proc::StartInfo child(const std::vector<std::string>& args) {
    proc::StartInfo info;
    info.application = program;
    // The program's path leads the command line, since a child takes its first argument to be its
    // own name.
    info.command_line = proc::join_command_line(program, args);
    return info;
  }

  // Runs the child to its end with its output piped back; the output and the exit code.
  std::pair<std::string, std::int64_t> run(const proc::StartInfo& info) {
    // A failed start is recorded as a test failure and answered with -1, which no case here
    // expects as an exit code.
    auto started = proc::start_piped(info);
    if (!started) {
      ADD_FAILURE() << "start: " << started.error().text();
      return {"", -1};
    }
    std::string out;
    // The pipe is emptied before the wait. A child that fills it stops until someone reads, so
    // waiting first could leave both sides stuck.
    while (true) {
      auto more = started->output.read_some(out, kLong);
      if (!more) {
        ADD_FAILURE() << "read: " << more.error().text();
        break;
      }
      if (!*more) break;
    }
    // Needs both parts: the wait itself succeeded, and it ended because the process did and not
    // because the time ran out.
    auto ended = started->process.wait(kLong);
    EXPECT_TRUE(ended && *ended);
    return {out, started->process.exit_code().value_or(-1)};
  }

  // `place` must be declared before `program`, whose initializer uses it; members are built in the
  // order of declaration.
  Place place;
  std::string program = place.install_child("contract_child.exe");
};

TEST_F(ProcessContract, ChildExitCodesComeBack) {
  for (const std::int64_t code : {0, 1, 7, 200}) {
    auto p = proc::start(child({"exit", std::to_string(code)}));
    ASSERT_TRUE(p) << p.error().text();
    auto ended = p->wait(kLong);
    ASSERT_TRUE(ended && *ended);
    EXPECT_EQ(p->exit_code(), code);
    // The process object is still held through `p`, so alive() has to mean "running" and not
    // merely "can still be opened".
    EXPECT_FALSE(proc::alive(p->pid()));
  }
}

TEST_F(ProcessContract, TheChildSeesExactlyItsEnvironmentBlock) {
  auto info = child({"env", "RUVO_CONTRACT"});
  // The value contains blanks and a second '=', so the name must end at the first one.
  info.environment = block_of({u"RUVO_CONTRACT=한국어 값 = 1", u"OTHER=x"});
  auto [out, code] = run(info);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "한국어 값 = 1");

  // Nothing of the caller's own environment is added.
  auto missing = child({"env", "PATH"});
  missing.environment = block_of({u"RUVO_CONTRACT=1"});
  // The child exits with 3 when the variable is not set, so even PATH must not leak in from the
  // caller.
  EXPECT_EQ(run(missing).second, 3);
}

TEST_F(ProcessContract, ArgumentsArriveAsJoined) {
  // Each argument strains the quoting: blanks, an empty text, quotes, and backslashes at the end
  // or before a quote, where Windows rules require doubling them.
  const std::vector<std::string> args = {
      "plain",         "with blank", "",
      "quote\"inside", "trailing\\", "back\\\\slashes\\\" and quote",
      "닉네임_한글",   "\t"};
  // The first word tells the child what to do and is not echoed; the others come back one to a
  // line.
  std::vector<std::string> call = {"args"};
  call.insert(call.end(), args.begin(), args.end());
  auto [out, code] = run(child(call));
  EXPECT_EQ(code, 0);
  std::string expected;
  for (const auto& a : args) expected += a + "\n";
  EXPECT_EQ(out, expected);
}

TEST_F(ProcessContract, TheChildRunsInItsWorkingFolder) {
  const std::string folder = place.folder() + "\\작업 폴더";
  place.make_folder(folder);
  // The child is given a bare file name, so where the file appears shows the folder it ran in.
  auto info = child({"touch", "made.txt"});
  info.working_folder = folder;
  EXPECT_EQ(run(info).second, 0);
  EXPECT_TRUE(place.exists(folder + "\\made.txt"));
}

TEST_F(ProcessContract, FailedStartsGiveTheWindowsCodes) {
  struct Case {
    std::string application;
    std::string folder;
    std::int32_t code;
  };
  // The third program does exist, so its code can only come from the working folder, and it
  // differs from the code for a missing folder in the program's own path.
  const std::vector<Case> cases = {
      {place.folder() + "\\missing.exe", "", ruvo::os::win::kFileNotFound},
      {place.folder() + "\\no folder\\missing.exe", "", ruvo::os::win::kPathNotFound},
      {program, place.folder() + "\\no such folder", ruvo::os::win::kDirectory},
  };
  for (const auto& c : cases) {
    proc::StartInfo info;
    info.application = c.application;
    info.command_line = proc::join_command_line(c.application, {"exit", "0"});
    info.working_folder = c.folder;
    auto p = proc::start(info);
    ASSERT_FALSE(p) << c.application;
    EXPECT_EQ(p.error().code, c.code) << c.application << ": " << p.error().text();
  }
}

TEST_F(ProcessContract, ARunningChildIsListedWithItsImageAndModules) {
  // This child stays until it is ended, which leaves time to look at it from outside.
  auto p = proc::start(child({"sleep"}));
  ASSERT_TRUE(p) << p.error().text();
  const std::uint32_t pid = p->pid();
  EXPECT_TRUE(proc::alive(pid));

  auto list = proc::list();
  ASSERT_TRUE(list) << list.error().text();
  auto entry =
      std::find_if(list->begin(), list->end(), [&](const auto& e) { return e.pid == pid; });
  ASSERT_NE(entry, list->end());
  EXPECT_EQ(lower(entry->name), "contract_child.exe");

  auto image = proc::image_path(pid);
  ASSERT_TRUE(image) << image.error().text();
  EXPECT_EQ(lower(*image), lower(program));

  // The executable is the first module; a just-started process may not have mapped any yet.
  std::vector<std::string> modules;
  // Tries up to 1000 times without a pause; a failed query counts as "not yet" and is simply
  // repeated.
  for (int i = 0; i < 1000 && modules.empty(); ++i) {
    auto names = proc::module_names(pid);
    if (names) modules = *names;
  }
  ASSERT_FALSE(modules.empty());
  EXPECT_EQ(lower(modules.front()), "contract_child.exe");

  auto opened = proc::Process::open(pid);
  ASSERT_TRUE(opened) << opened.error().text();
  // Running out of time is a successful wait that holds false, so the result and the value in it
  // are checked separately.
  auto timed_out = opened->wait(10ms);
  ASSERT_TRUE(timed_out);
  EXPECT_FALSE(*timed_out);

  // The number passed here becomes the exit code that the holder of the process reads below.
  ASSERT_TRUE(p->terminate(9));
  auto ended = p->wait(kLong);
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ(p->exit_code(), 9);
  EXPECT_FALSE(proc::alive(pid));
  // Ending an ended process is refused.
  auto again = p->terminate(1);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, ruvo::os::win::kAccessDenied);
}

TEST_F(ProcessContract, NoSuchProcessIsAnInvalidParameter) {
  // Process ids are multiples of 4 on Windows and below 2^22 on Linux: this one is neither.
  constexpr std::uint32_t kNone = 0x7FFFFFF3;
  // Opening and asking for the image must give the same code, while alive() turns the failure into
  // a plain false.
  auto opened = proc::Process::open(kNone);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, ruvo::os::win::kInvalidParameter);
  auto image = proc::image_path(kNone);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().code, ruvo::os::win::kInvalidParameter);
  EXPECT_FALSE(proc::alive(kNone));
}

TEST_F(ProcessContract, OutputToAFileAndTheStartWithAnotherToken) {
  const std::string out_file = place.folder() + "\\출력.txt";
  auto p = proc::start_with_output(child({"args", "첫째", "second"}), out_file);
  ASSERT_TRUE(p) << p.error().text();
  // value_or(false) lets a failed wait and one that timed out both stop the test.
  ASSERT_TRUE(p->wait(kLong).value_or(false));
  EXPECT_EQ(p->exit_code(), 0);
  // Read only after the child has ended, when all its output is in the file.
  EXPECT_EQ(place.read(out_file), "첫째\nsecond\n");

  // With a primary token duplicated from a process of the same user: this one.
  auto q = proc::start_with_token(ruvo::test::contract::own_pid(), child({"exit", "5"}));
  ASSERT_TRUE(q) << q.error().text();
  ASSERT_TRUE(q->wait(kLong).value_or(false));
  EXPECT_EQ(q->exit_code(), 5);
}

}  // namespace
