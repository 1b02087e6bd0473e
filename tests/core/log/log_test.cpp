/*
 * Checks what a call to log::log leaves on disk: one line with a UTC time and scrubbed text, in a
 * file whose folder comes from environment variables and which is moved aside once it reaches a
 * size limit. The fixture sets up a Windows-like environment; each test changes the variables or
 * files it cares about, logs, and reads the result back through the same world object. Variables
 * are read again for each line, so they can change between two calls. A folder that can't be used
 * must lead to silence, and the last test drives the rotation from eight threads.
 */
#include "log/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "util/util.h"
#include "support/world_fixture.h"

namespace ruvo {
namespace {

constexpr std::string_view APPDATA = R"(C:\Users\gamer\AppData\Roaming)";
constexpr std::string_view LOG = R"(C:\Users\gamer\AppData\Roaming\RUVO Launcher\launcher.log)";
constexpr std::string_view OLDER =
    R"(C:\Users\gamer\AppData\Roaming\RUVO Launcher\launcher.log.1)";
// The limit is inclusive: a log of ROTATE_AT - 1 bytes still takes another line, one of exactly
// ROTATE_AT bytes is moved aside before the next write.
constexpr std::size_t ROTATE_AT = 1'048'576;

class LogTest : public test::WorldTest {
 protected:
  // XDG_CONFIG_HOME is cleared so that a test which drops APPDATA falls through to HOME.
  void SetUp() override {
    world.set_env("APPDATA", std::string(APPDATA));
    world.set_env("XDG_CONFIG_HOME", std::nullopt);
    world.set_env("USERPROFILE", R"(C:\Users\gamer)");
    world.set_env("USERNAME", "gamer");
  }

  std::vector<std::string> lines() const { return util::collect_lines(world.read_file(LOG)); }
  bool exists(std::string_view path) const {
    return std::filesystem::exists(world.native(path));
  }
};

// "2026-03-05T07:08:09.042Z text" -> the time and the text.
const std::regex LINE(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{3})Z (.*)$)");

// Expects a match of LINE, whose digit-only groups 1 to 7 keep std::stoi and std::stoul from
// throwing. Going through sys_days makes the time UTC, so the host's time zone plays no part.
std::chrono::system_clock::time_point parse_time(const std::smatch& m) {
  using namespace std::chrono;
  const year_month_day date{year(std::stoi(m[1])), month(std::stoul(m[2])),
                            day(std::stoul(m[3]))};
  return sys_days(date) + hours(std::stoi(m[4])) + minutes(std::stoi(m[5])) +
         seconds(std::stoi(m[6])) + milliseconds(std::stoi(m[7]));
}

TEST_F(LogTest, WritesTimeAndScrubbedText) {
  // The logged time has only milliseconds. Without the floor, a line written at 09.0427 would read
  // back as 09.042 and seem older than a start taken at 09.0425.
  const auto before = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  log::log(R"([startup] opened C:\Users\gamer\Documents\x and D:\GTA\gta_sa.exe: ok for gamer)");
  const auto after = std::chrono::system_clock::now();

  const std::string content = world.read_file(LOG);
  // Calling back() on an empty string is undefined, so an empty log has to end the test here.
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(content.back(), '\n');
  EXPECT_EQ(content.find('\r'), std::string::npos);
  const auto all = lines();
  ASSERT_EQ(all.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(all[0], m, LINE)) << all[0];
  EXPECT_EQ(m[8].str(), R"([startup] opened %USERPROFILE%\Documents\x and <path>: ok for <user>)");
  const auto stamped = parse_time(m);
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, after);
}

// The expected texts are raw strings: each break character turns into a backslash and a letter, so
// two calls give two lines although the texts hold five break characters.
TEST_F(LogTest, LineBreaksBecomeEscapes) {
  log::log("first\r\nsecond");
  log::log("a\nb\rc\n");
  const auto all = lines();
  ASSERT_EQ(all.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(all[0], m, LINE));
  EXPECT_EQ(m[8].str(), R"(first\r\nsecond)");
  ASSERT_TRUE(std::regex_match(all[1], m, LINE));
  EXPECT_EQ(m[8].str(), R"(a\nb\rc\n)");
}

TEST_F(LogTest, ScrubReadsTheEnvironmentForEveryLine) {
  log::log("gamer one");
  world.set_env("USERNAME", std::nullopt);
  world.set_env("USERPROFILE", "");
  // With no user name and an empty profile path only the general path step is left, so gamer stays
  // and the path becomes <path>.
  log::log(R"(gamer two C:\Users\gamer\x)");
  world.set_env("USERNAME", "\xFF\xFE");  // not valid UTF-8: the user step is off
  log::log("\xFF\xFE three");
  const auto all = lines();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_TRUE(all[0].ends_with(" <user> one"));
  EXPECT_TRUE(all[1].ends_with(" gamer two <path>"));
  EXPECT_TRUE(all[2].ends_with(" \xFF\xFE three"));
}

// The order is APPDATA, XDG_CONFIG_HOME, then HOME with .config added. Being defined is enough: an
// empty APPDATA still wins over /x and gives a relative path. A base that already ends in a
// separator gets no second one.
TEST_F(LogTest, LogPathFollowsTheFirstDefinedBase) {
  struct Case {
    std::optional<std::string> appdata, xdg, home;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {R"(C:\A)", "/x", "/h", R"(C:\A\RUVO Launcher\launcher.log)"},
      {R"(C:\A\)", std::nullopt, std::nullopt, R"(C:\A\RUVO Launcher\launcher.log)"},
      {"", "/x", "/h", R"(RUVO Launcher\launcher.log)"},
      {std::nullopt, "/x", "/h", R"(/x\RUVO Launcher\launcher.log)"},
      {std::nullopt, std::nullopt, "/h", R"(/h\.config\RUVO Launcher\launcher.log)"},
      {std::nullopt, std::nullopt, "", R"(.config\RUVO Launcher\launcher.log)"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    world.set_env("APPDATA", c.appdata);
    world.set_env("XDG_CONFIG_HOME", c.xdg);
    world.set_env("HOME", c.home);
    EXPECT_EQ(config::log_path(), c.path) << c.path.value_or("(none)");
  }
}

TEST_F(LogTest, NoBaseFolderWritesNothing) {
  // SetUp has already cleared XDG_CONFIG_HOME, so this takes away the remaining two bases.
  world.set_env("APPDATA", std::nullopt);
  world.set_env("HOME", std::nullopt);
  log::log("lost");
  EXPECT_EQ(config::log_path(), std::nullopt);
  // Nothing appeared anywhere in the world.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(world.root())) {
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
}

TEST_F(LogTest, HomeOnlyLogsUnderDotConfig) {
  const std::string home = world.root() + "/home/gamer";
  // Only the home folder exists beforehand; .config and the log folder inside it have to be
  // created by the logging call.
  std::filesystem::create_directories(home);
  world.set_env("APPDATA", std::nullopt);
  world.set_env("HOME", home);
  log::log("from home");
  const std::string native = home + "/.config/RUVO Launcher/launcher.log";
  ASSERT_TRUE(std::filesystem::is_regular_file(native));
  const auto all = util::collect_lines(world.read_file(*config::log_path()));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].ends_with("Z from home"));
}

TEST_F(LogTest, UnusableFolderIsSilent) {
  world.set_env("APPDATA", R"(Q:\unmapped)");
  log::log("nowhere");
  // A file where the log folder should be.
  world.set_env("APPDATA", std::string(APPDATA));
  // With a file holding that name the folder can't be created; the call must return quietly and
  // leave the file's content alone.
  world.write_file(R"(C:\Users\gamer\AppData\Roaming\RUVO Launcher)", "not a folder");
  log::log("nowhere either");
  EXPECT_EQ(world.read_file(R"(C:\Users\gamer\AppData\Roaming\RUVO Launcher)"), "not a folder");
}

TEST_F(LogTest, RotatesFromExactlyOneMebibyte) {
  const std::string just_below(ROTATE_AT - 1, 'a');
  world.write_file(LOG, just_below);
  world.write_file(OLDER, "older\n");

  // The size is tested before the write: 1,048,575 bytes is under the limit, so this line of 31
  // bytes is appended and takes the log to 1,048,606.
  log::log("first");
  std::string content = world.read_file(LOG);
  EXPECT_EQ(world.read_file(OLDER), "older\n");
  ASSERT_TRUE(content.starts_with(just_below));
  EXPECT_TRUE(content.ends_with(" first\n"));

  // Now at or above the limit: the next call rotates, replacing the older file.
  log::log("second");
  EXPECT_EQ(world.read_file(OLDER), content);
  const auto all = lines();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].ends_with("Z second"));
}

TEST_F(LogTest, RotationCases) {
  struct Case {
    std::size_t size;
    bool has_older;
    bool rotated;
  };
  const std::vector<Case> cases = {
      {ROTATE_AT - 1, false, false},
      {ROTATE_AT, true, true},
      {ROTATE_AT, false, true},
      {ROTATE_AT + 10, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // A rotated case leaves an older file behind, which would spoil the next case that has to
    // start without one.
    std::filesystem::remove(world.native(OLDER));
    const std::string big(c.size, 'b');
    world.write_file(LOG, big);
    if (c.has_older) world.write_file(OLDER, "older\n");

    log::log("line");
    const std::string content = world.read_file(LOG);
    if (c.rotated) {
      EXPECT_EQ(world.read_file(OLDER), big);
      EXPECT_EQ(util::collect_lines(content).size(), 1u);
      EXPECT_TRUE(content.ends_with(" line\n"));
    } else {
      EXPECT_EQ(exists(OLDER), c.has_older);
      EXPECT_EQ(content.size(), c.size + 30);  // 24 time characters, a blank, "line\n"
    }
  }
}

// One round: the log is one byte short of its limit, so the second call rotates it while
// the other threads keep writing; every line must survive whole in one of the two files.
void log_from_threads_across_a_rotation(const test::TempWorld& world) {
  // With the newline this makes 1,048,575 bytes: one line is still appended, and the next, from
  // whichever thread, triggers the rotation.
  const std::string prefill = std::string(ROTATE_AT - 2, 'a');
  world.write_file(LOG, prefill + "\n");
  // Otherwise the older file of the previous round, which starts with the same prefill, could pass
  // for a rotation in this one.
  std::filesystem::remove(world.native(OLDER));
  constexpr int THREADS = 8;
  constexpr int PER_THREAD = 100;
  // The 800 lines of at most 439 bytes come to about 351,000 bytes, so a second rotation can't
  // push lines out of the older file.
  const std::string padding(400, 'p');  // the run itself stays below the rotation size
  std::vector<std::jthread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t, &padding] {
      for (int i = 0; i < PER_THREAD; ++i) {
        log::log("t=" + std::to_string(t) + " i=" + std::to_string(i) + " " + padding + " end");
      }
    });
  }
  // Destroying a jthread joins it, so the files are read only after the last write.
  threads.clear();

  std::vector<std::string> all = util::collect_lines(world.read_file(OLDER));
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), prefill);
  all.erase(all.begin());
  // The older file's lines go first, so the order check below sees each thread's lines as they
  // were written.
  for (std::string& line : util::collect_lines(world.read_file(LOG))) all.push_back(std::move(line));
  ASSERT_EQ(all.size(), static_cast<std::size_t>(THREADS * PER_THREAD));

  const std::regex body(R"(t=(\d+) i=(\d+) p{400} end)");
  std::set<std::pair<int, int>> seen;
  std::vector<int> last(THREADS, -1);
  for (const std::string& line : all) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, LINE)) << line.substr(0, 80);
    const std::string text = m[8].str();
    std::smatch b;
    ASSERT_TRUE(std::regex_match(text, b, body)) << text.substr(0, 80);
    const int t = std::stoi(b[1]);
    const int i = std::stoi(b[2]);
    // Pairs without repeats, together with the count of 800, mean that no line was lost or written
    // twice.
    EXPECT_TRUE(seen.emplace(t, i).second);
    EXPECT_GT(i, last[t]) << "a thread's lines stay in order";
    last[t] = i;
  }
}

TEST_F(LogTest, ConcurrentCallsGiveWholeLinesAcrossRotations) {
  // A fatal assertion in the helper only leaves the helper, so HasFailure() is what stops further
  // rounds.
  for (int round = 0; round < 10 && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    log_from_threads_across_a_rotation(world);
  }
}

}  // namespace
}  // namespace ruvo
