#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "guard/guard.h"
#include "os/process.h"
#include "support/standin.h"
#include "support/world_fixture.h"
#include "util/util.h"

namespace guard = ruvo::guard;
namespace proc = ruvo::os::process;
using namespace std::chrono_literals;
using nlohmann::json;
using ruvo::test::KillOnExit;

namespace {

// The argument rules of the Microsoft C run-time, written out independently of the
// launcher's code: blanks and tabs separate; 2n backslashes before a quote give n and
// the quote opens or closes; 2n+1 give n and a literal quote; other backslashes are
// literal; "" inside quotes is a literal quote.
std::vector<std::string> crt_arguments(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  // Each round reads one argument. It starts at a character that is not a blank, so a quoted empty
  // argument is still pushed as an empty string.
  while (true) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    // Checked after the blanks are skipped, so trailing blanks add no empty argument.
    if (i == s.size()) return out;
    std::string cur;
    bool in_quotes = false;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (c == '\\') {
        // j ends up just past the run of backslashes; what stands there decides whether the run is
        // halved or taken literally.
        std::size_t j = i;
        while (j < s.size() && s[j] == '\\') ++j;
        std::size_t n = j - i;
        if (j < s.size() && s[j] == '"') {
          cur += std::string(n / 2, '\\');
          // With an odd count the quote is literal: three backslashes and a quote give one
          // backslash and a quote. Setting i to j lets the loop's increment step over that quote.
          if (n % 2) {
            cur += '"';
            i = j;
          } else {
            // With an even count the quote is still to be handled, so i stops one before it and
            // the next round opens or closes the quotes.
            i = j - 1;
          }
        } else {
          cur += std::string(n, '\\');
          i = j - 1;
        }
      } else if (c == '"') {
        if (in_quotes && i + 1 < s.size() && s[i + 1] == '"') {
          cur += '"';
          // Skips the second quote of the pair and stays inside the quotes.
          ++i;
        } else {
          // The quote itself is not stored and does not end the argument: a"b c"d is read as the
          // single argument ab cd.
          in_quotes = !in_quotes;
        }
      } else if (!in_quotes && (c == ' ' || c == '\t')) {
        break;
      } else {
        cur += c;
      }
    }
    out.push_back(cur);
  }
}

const std::vector<std::string>& tricky_arguments() {
  // Each entry aims at a way for quoting to go wrong: an empty text, blanks together with a
  // trailing backslash, backslashes before a quote, a lone quote, control characters, and text
  // outside ASCII.
  static const std::vector<std::string> args = {
      "-n", "", "Player One", R"(C:\Program Files\GTA\)", R"(say "hi")", R"(a\"b)", R"(a\\b)", R"(\\server\share\ x)",
      "tab\there", "line\nfeed", "v\vtab", R"(trailing\\)", "\"", "한글 이름", R"(\")",
  };
  return args;
}

TEST(QuoteArgument, FollowsTheCRuntimeRules) {
  struct Case {
    std::string in, out;
  };
  // Trailing backslashes are doubled only where a closing quote follows: the Program Files path
  // has a blank, so it is quoted and ends in two, while the path without blanks stays bare with
  // one. A quote inside also forces quoting, and the one backslash before it becomes three, two
  // for itself and one for the quote.
  const std::vector<Case> cases = {
      {"-n", "-n"},
      {"", "\"\""},
      {R"(C:\Program Files\GTA\)", R"("C:\Program Files\GTA\\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(C:\no\blanks\)", R"(C:\no\blanks\)"},
      {"a\tb", "\"a\tb\""},
  };
  for (const auto& c : cases) EXPECT_EQ(guard::quote_argument(c.in), c.out) << c.in;
  // The program is quoted even without blanks; arguments are quoted only where they need it.
  EXPECT_EQ(guard::command_line("C:\\G\\gta_sa.exe", {"-n", "a b"}), R"("C:\G\gta_sa.exe" -n "a b")");
}

TEST(QuoteArgument, RoundTripsThroughAnIndependentParser) {
  const auto& args = tricky_arguments();
  std::string line = guard::command_line("C:\\G\\gta_sa.exe", args);
  // The program text sits between quotes; the arguments follow it.
  ASSERT_TRUE(line.starts_with("\"C:\\G\\gta_sa.exe\" "));
  // The program part is cut off first because the C run-time reads the program name by simpler
  // rules, in which backslashes do not escape quotes.
  EXPECT_EQ(crt_arguments(line.substr(std::string("\"C:\\G\\gta_sa.exe\" ").size())), args);
  // Quoted alone, each argument must come back as exactly one, which also pins down the failing
  // one.
  for (const auto& a : args) EXPECT_EQ(crt_arguments(guard::quote_argument(a)), std::vector<std::string>{a}) << a;
}

// Adds nothing to WorldTest; it gives these tests a suite name and ShellSpawnTest a base.
class ElevationTest : public ruvo::test::WorldTest {};

TEST_F(ElevationTest, ARealChildReceivesTheArgumentsUnchanged) {
  const std::string record = world.root() + "/record.json";
  world.write_file("C:\\G\\standin_game.json", json{{"record", record}}.dump());
  ruvo::test::install_program(world, "standin_game", "C:\\G\\gta_sa.exe");
  proc::StartInfo info;
  info.application = "C:\\G\\gta_sa.exe";
  info.command_line = guard::command_line(info.application, tricky_arguments());
  auto p = proc::start(info);
  ASSERT_TRUE(p) << p.error().text();
  // Declared ahead of the ASSERTs below, which return early on failure, so the child is covered on
  // those paths too.
  KillOnExit k(p->pid());
  auto rec = ruvo::test::wait_for_json(record, 5s);
  ASSERT_TRUE(rec);
  std::vector<std::string> argv = (*rec)["argv"];
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(argv[0], "C:\\G\\gta_sa.exe");
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), tricky_arguments());
}

std::vector<std::string> entries_of(const proc::EnvironmentBlock& block) {
  std::vector<std::string> out;
  std::u16string cur;
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (block[i] == 0) {
      // A NUL right after another NUL ends the block, so {0, 0} yields no entries and "A=1"
      // followed by two NULs yields one.
      if (cur.empty()) break;
      auto e = guard::parse_env_entry(cur);
      // An entry that cannot be parsed stays visible as "?" instead of vanishing from the
      // comparison.
      out.push_back(e ? e->first + "=" + e->second : "?");
      cur.clear();
    } else {
      cur.push_back(static_cast<char16_t>(block[i]));
    }
  }
  return out;
}

TEST(EnvironmentBlock, OverridesRemovesSortsAndEndsWithTwoNuls) {
  const std::vector<guard::EnvEntry> base = {
      {"Path", "C:\\Windows"}, {"=C:", "C:\\Games"}, {"__COMPAT_LAYER", "RunAsAdmin"}, {"ruvo_launcher_version", "old"},
      {"", "no name"},         {"_under", "1"},      {"b", "2"},                     {"A", "3"},
  };
  const std::vector<guard::EnvEntry> set = {{"RUVO_LAUNCHER_VERSION", "0.1.32"}, {"path", "C:\\Mine"}};
  const std::vector<std::string> remove = {"__compat_layer"};

  // Names match without regard to case: Path gives way to path, and __COMPAT_LAYER is removed by
  // its lower-case spelling. The entry without a name goes as well, and the rest keep their order
  // from base.
  auto kept = guard::drop_overridden_env(base, set, remove);
  EXPECT_EQ(kept, (std::vector<guard::EnvEntry>{{"=C:", "C:\\Games"}, {"_under", "1"}, {"b", "2"}, {"A", "3"}}));

  auto block = guard::environment_block(base, set, remove);
  // The order is that of the upper-case names. In ASCII "_" comes after "Z" but before "a", so
  // folding to lower case would put _under ahead of A.
  EXPECT_EQ(entries_of(block), (std::vector<std::string>{"=C:=C:\\Games", "A=3", "b=2", "path=C:\\Mine",
                                                         "RUVO_LAUNCHER_VERSION=0.1.32", "_under=1"}));
  ASSERT_GE(block.size(), 2u);
  // One NUL ends the last entry and a second one ends the block; the character before them must
  // belong to the last value, so there is no third.
  EXPECT_EQ(block[block.size() - 1], 0);
  EXPECT_EQ(block[block.size() - 2], 0);
  EXPECT_NE(block[block.size() - 3], 0);
  EXPECT_EQ(guard::environment_block({}, {}, {}), (proc::EnvironmentBlock{0, 0}));

  // Equal sort keys keep their order: the base entry first, then the set ones.
  auto stable = guard::environment_block({{"x", "base"}}, {{"Y", "1"}, {"y2", "2"}}, {});
  // The keys are X, Y and Y2, so x comes first, where plain byte order would start with Y.
  EXPECT_EQ(entries_of(stable), (std::vector<std::string>{"x=base", "Y=1", "y2=2"}));
}

TEST(EnvironmentBlock, ParsesEntriesAfterTheFirstCharacter) {
  struct Case {
    std::u16string in;
    std::optional<guard::EnvEntry> out;
  };
  // The search for "=" starts at the second character, so "=C:=C:\Games" splits into "=C:" and
  // "C:\Games", while a lone "=" has no separator left. Later equals signs belong to the value. An
  // unpaired surrogate becomes U+FFFD, which is EF BF BD in UTF-8.
  const std::vector<Case> cases = {
      {u"=C:=C:\\Games", guard::EnvEntry{"=C:", "C:\\Games"}},
      {u"A=", guard::EnvEntry{"A", ""}},
      {u"A=b=c", guard::EnvEntry{"A", "b=c"}},
      {u"noequals", std::nullopt},
      {u"=", std::nullopt},
      {u"", std::nullopt},
      {std::u16string(u"X=") + char16_t(0xD800), guard::EnvEntry{"X", "\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) EXPECT_EQ(guard::parse_env_entry(c.in), c.out);
}

TEST_F(ElevationTest, ElevationAndShellStateComeFromTheTokens) {
  struct Case {
    const char* name;
    json facts;
    bool launcher;
    std::optional<bool> shell;
    std::string shell_error_start;  // empty: shell_token succeeds
  };
  // An unreadable flag is treated differently on the two sides: the launcher counts as not
  // elevated, while the shell's state stays unknown as nullopt. The third case also shows that a
  // shell token can be had although its elevation is unknown.
  const std::vector<Case> cases = {
      {"elevated under a plain shell", {{"token", {{"elevated", true}}}, {"shell", {{"pid", 1}, {"elevated", false}}}}, true, false, ""},
      {"plain launcher, elevated shell", {{"token", {{"elevated", false}}}, {"shell", {{"pid", 1}, {"elevated", true}}}}, false, true, ""},
      {"unreadable flags", {{"token", json::object()}, {"shell", {{"pid", 1}}}}, false, std::nullopt, ""},
      {"own token cannot be opened", {{"token", {{"error", 5}}}, {"shell", {{"pid", 1}, {"elevated", false}}}}, false, false, ""},
      {"no shell window", {{"token", {{"elevated", true}}}, {"shell", nullptr}}, true, std::nullopt, "no shell window"},
      {"no shell process", {{"shell", {{"pid", 0}}}}, false, std::nullopt, "no shell process"},
      {"shell not openable", {{"shell", {{"pid", 1}, {"open_process_error", 5}}}}, false, std::nullopt, "OpenProcess(shell): "},
      {"shell token not openable", {{"shell", {{"pid", 1}, {"open_token_error", 5}}}}, false, std::nullopt, "OpenProcessToken(shell): "},
  };
  for (const auto& c : cases) {
    // Clears the previous case's facts, so that a case without a "token" entry cannot pick up an
    // earlier one.
    std::filesystem::remove(world.root() + "/facts.json");
    ruvo::test::set_facts(world, c.facts);
    EXPECT_EQ(guard::launcher_elevated(), c.launcher) << c.name;
    EXPECT_EQ(guard::shell_elevated(), c.shell) << c.name;
    auto token = guard::shell_token();
    if (c.shell_error_start.empty()) {
      EXPECT_TRUE(token) << c.name;
    } else {
      // error() may only be read from a failed result, so this has to be an ASSERT; a failure here
      // ends the whole test, not just this case.
      ASSERT_FALSE(token) << c.name;
      EXPECT_TRUE(token.error().starts_with(c.shell_error_start)) << c.name << ": " << token.error();
      // A prefix ending in ": " belongs to a failed system call, and the code 5 from the facts
      // must show up at the end. The two "no shell" texts carry no code.
      if (c.shell_error_start.ends_with(": ")) {
        EXPECT_TRUE(token.error().ends_with("(os error 5)")) << token.error();
      }
    }
  }
}

TEST_F(ElevationTest, IntegrityLevelFollowsTheRid) {
  struct Case {
    // Held as JSON so that null can take the place of a number and lead to "unknown".
    json rid;
    std::string_view level;
  };
  // Levels are ranges that run up to the next threshold: 0x0FFF is still untrusted, 0x2100 still
  // medium and 0x3FFF still high.
  const std::vector<Case> cases = {
      {0, "untrusted"},      {0x0FFF, "untrusted"}, {0x1000, "low"},    {0x2000, "medium"}, {0x2100, "medium"},
      {0x3000, "high"},      {0x3FFF, "high"},      {0x4000, "system"}, {0x5000, "system"}, {nullptr, "unknown"},
  };
  for (const auto& c : cases) {
    ruvo::test::set_facts(world, {{"token", {{"elevated", true}, {"integrity_rid", c.rid}}}});
    auto integrity = guard::pid_integrity(static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(integrity.level, c.level) << c.rid.dump();
    // The elevation flag is independent of the level and stays true even when the RID is null.
    EXPECT_EQ(integrity.elevated, true);
  }
  // A process id far above those that Linux hands out. For a process that cannot be found both
  // fields are unknown, and elevated must not turn into false.
  auto gone = guard::pid_integrity(0x7FFFFFF0u);
  EXPECT_EQ(gone.level, "unknown");
  EXPECT_EQ(gone.elevated, std::nullopt);
}

class ShellSpawnTest : public ElevationTest {
 protected:
  std::string record() const { return world.root() + "/record.json"; }
  void SetUp() override {
    world.write_file("C:\\Games\\GTA\\standin_game.json", json{{"record", record()}}.dump());
    ruvo::test::install_program(world, "standin_game", "C:\\Games\\GTA\\gta_sa.exe");
  }
  // Returns the child's record, or null when the start or the wait failed, so callers check
  // is_object() before reading fields. It uses EXPECT because fatal gtest assertions cannot be
  // used in a function that returns a value.
  json spawn_and_record(const std::vector<guard::EnvEntry>& set, const std::vector<std::string>& remove,
                        guard::ProcessIntegrity* integrity = nullptr) {
    auto spawn = guard::spawn_with_shell_token("C:\\Games\\GTA\\gta_sa.exe", {"-c", "-n", "Player One"},
                                               "C:\\Games\\GTA", set, remove);
    EXPECT_TRUE(spawn) << (spawn ? "" : spawn.error().text());
    if (!spawn) return nullptr;
    KillOnExit k(spawn->pid);
    // Read through the process handle of the spawn result, inside the scope that holds the child.
    if (integrity) *integrity = guard::process_integrity(spawn->process);
    auto rec = ruvo::test::wait_for_json(record(), 5s);
    EXPECT_TRUE(rec);
    return rec ? *rec : json(nullptr);
  }
};

TEST_F(ShellSpawnTest, TheGameGetsTheUsersFreshEnvironmentWithTheCallersVariables) {
  // The launcher is high and the shell medium, so the level read back later tells which of the two
  // tokens the game got.
  ruvo::test::set_facts(
      world, {{"token", {{"elevated", true}, {"integrity_rid", 0x3000}}},
              {"shell",
               {{"pid", 1},
                {"elevated", false},
                {"integrity_rid", 0x2000},
                {"environment", {"Path=C:\\Windows", "ruvo_launcher_version=old", "=C:=C:\\Users", "TEMP=C:\\Temp"}}}}});
  // Set only in the launcher's own environment; its absence from the exact list below shows that
  // the user's block replaces that environment instead of being merged with it.
  world.set_env("RUVO_ONLY_IN_LAUNCHER", "1");
  guard::ProcessIntegrity integrity;
  json rec = spawn_and_record({{"RUVO_LAUNCHER_VERSION", "0.1.32"}, {"__COMPAT_LAYER", "~ HIGHDPIAWARE"}}, {},
                              &integrity);
  ASSERT_TRUE(rec.is_object());
  // The caller's version replaces the old lower-case entry, and __COMPAT_LAYER gets through
  // because the remove list is empty here.
  EXPECT_EQ(rec["environment"], json({"=C:=C:\\Users", "Path=C:\\Windows", "RUVO_LAUNCHER_VERSION=0.1.32",
                                      "TEMP=C:\\Temp", "__COMPAT_LAYER=~ HIGHDPIAWARE"}));
  EXPECT_EQ(rec["argv"], json({"C:\\Games\\GTA\\gta_sa.exe", "-c", "-n", "Player One"}));
  EXPECT_EQ(rec["cwd"], world.native("C:\\Games\\GTA"));
  EXPECT_EQ(integrity.level, "medium");
  EXPECT_EQ(integrity.elevated, false);
}

TEST_F(ShellSpawnTest, WithoutTheUsersBlockTheLaunchersOwnEnvironmentIsUsed) {
  // These shell facts carry no "environment", which is what makes the spawn fall back to the
  // launcher's own variables.
  ruvo::test::set_facts(world, {{"shell", {{"pid", 1}, {"elevated", false}}}});
  world.set_env("RUVO_ONLY_IN_LAUNCHER", "1");
  world.set_env("__compat_layer", "RunAsAdmin");
  json rec = spawn_and_record({{"RUVO_LAUNCHER_VERSION", "0.1.32"}}, {"__COMPAT_LAYER"});
  ASSERT_TRUE(rec.is_object());
  std::vector<std::string> env = rec["environment"];
  // Single entries are looked up because the test process brings variables of its own, so the full
  // list is not known.
  EXPECT_NE(std::find(env.begin(), env.end(), "RUVO_ONLY_IN_LAUNCHER=1"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "RUVO_LAUNCHER_VERSION=0.1.32"), env.end());
  for (const auto& e : env) EXPECT_FALSE(ruvo::util::ascii_uppercase(e).starts_with("__COMPAT_LAYER=")) << e;
  // The name is cut at the first "=" after position 0, so an entry such as "=C:=C:\Users" is
  // compared by "=C:" and not by an empty name.
  EXPECT_TRUE(std::is_sorted(env.begin(), env.end(), [](const std::string& a, const std::string& b) {
    return ruvo::util::ascii_uppercase(a.substr(0, a.find('=', 1))) < ruvo::util::ascii_uppercase(b.substr(0, b.find('=', 1)));
  }));
}

TEST_F(ShellSpawnTest, ShellErrorsBecomeTheStartError) {
  ruvo::test::set_facts(world, {{"shell", nullptr}});
  auto spawn = guard::spawn_with_shell_token("C:\\Games\\GTA\\gta_sa.exe", {}, "C:\\Games\\GTA", {}, {});
  ASSERT_FALSE(spawn);
  EXPECT_EQ(spawn.error().text(), "no shell window");
  // This time there is a shell, and the failure comes from the duplicate step; its code reaches
  // the caller unchanged.
  ruvo::test::set_facts(world, {{"shell", {{"pid", 1}, {"duplicate_error", 1314}}}});
  spawn = guard::spawn_with_shell_token("C:\\Games\\GTA\\gta_sa.exe", {}, "C:\\Games\\GTA", {}, {});
  ASSERT_FALSE(spawn);
  EXPECT_EQ(spawn.error().code, 1314);
}

TEST_F(ElevationTest, RelaunchStartsTheLauncherAgainUnelevatedWithoutCompatLayer) {
  const std::string record = world.root() + "/relaunched.json";
  // The relaunched process gets the shell's environment, so RUVO_WORLD has to be listed here as
  // well for it to work in the same test world.
  ruvo::test::set_facts(world, {{"token", {{"elevated", true}, {"integrity_rid", 0x3000}}},
                                {"shell",
                                 {{"pid", 1},
                                  {"elevated", false},
                                  {"integrity_rid", 0x2000},
                                  {"environment", {"RUVO_WORLD=" + world.root(), "__COMPAT_LAYER=RunAsAdmin"}}}}});
  proc::StartInfo info;
  info.application = ruvo::test::program_path("relaunch_probe");
  info.command_line = guard::command_line(info.application, {record, "two words"});
  // The first process also starts with __COMPAT_LAYER, so the variable is present in both possible
  // sources and must be gone from the record.
  info.environment = guard::environment_block({{"RUVO_WORLD", world.root()}, {"__COMPAT_LAYER", "RunAsAdmin"}}, {}, {});
  auto launcher = proc::start(info);
  ASSERT_TRUE(launcher) << launcher.error().text();
  // This waits for the first process only, which exits with 0 once the relaunch has succeeded.
  ASSERT_TRUE(*launcher->wait(10s));
  EXPECT_EQ(launcher->exit_code(), 0);
  // The record comes from the second process, for which the test holds no handle, so its file is
  // waited for instead.
  auto rec = ruvo::test::wait_for_json(record, 10s);
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["argv"], json({ruvo::test::program_path("relaunch_probe"), record, "two words", "--unelevated"}));
  EXPECT_EQ((*rec)["environment"], json({"RUVO_WORLD=" + world.root()}));
  EXPECT_EQ((*rec)["cwd"], std::filesystem::path(ruvo::test::program_path("relaunch_probe")).parent_path().string());
  EXPECT_EQ((*rec)["launcher_elevated"], false);

  // Without a shell there is no token to relaunch with, and the program reports this through exit
  // code 1.
  ruvo::test::set_facts(world, {{"shell", nullptr}});
  auto failing = proc::start(info);
  ASSERT_TRUE(failing);
  ASSERT_TRUE(*failing->wait(10s));
  EXPECT_EQ(failing->exit_code(), 1);
}

}  // namespace
