/*
 * Checks registry functions that keep their data in one JSON file under the world root. The tests
 * write with set_value or create_key and read back with get_value, values, subkeys and key_exists.
 * Three tests also open the store file themselves: to mark a key read-only between calls, to plant
 * a document of the wrong shape, and to see that it is whole after a race. They depend on each
 * call working from what is on disk at that moment.
 */
#include "os/registry.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/world_fixture.h"

namespace reg = ruvo::os::registry;
using reg::Hive;
using reg::Value;
using reg::View;

namespace {

class RegistryTest : public ruvo::test::WorldTest {
 protected:
  // Must be the path the registry code itself uses, because tests edit this file directly and
  // expect the next call to see the edit.
  std::string store() const { return world.root() + "/registry.json"; }
};

TEST_F(RegistryTest, TypedValuesRoundTripAndEnumerateInWriteOrder) {
  // Each case sits at an edge of its type: quotes and non-ASCII text, a variable that must stay
  // unexpanded, an empty string inside a list, the largest 32-bit number, and an empty value name.
  // The names stand in reverse alphabetical order, so a store that sorted them would fail the
  // order check below.
  const std::vector<std::pair<std::string, Value>> cases = {
      {"PlayerName", Value::sz("플레이어 \"one\"")},
      {"Path", Value::expand_sz("%LOCALAPPDATA%\\RUVO")},
      {"List", Value::multi_sz({"a", "", "c d"})},
      {"Count", Value::dw(0xFFFFFFFFu)},
      {"", Value::sz("default value")},
  };
  for (const auto& [name, value] : cases) ASSERT_TRUE(reg::set_value(Hive::CurrentUser, View::Default, "Software\\SAMP", name, value));
  for (const auto& [name, value] : cases) {
    auto got = reg::get_value(Hive::CurrentUser, View::Default, "Software\\SAMP", name);
    ASSERT_TRUE(got) << name;
    EXPECT_EQ(*got, value) << name;
  }
  auto all = reg::values(Hive::CurrentUser, View::Default, "Software\\SAMP");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ((*all)[i], cases[i]);

  ASSERT_TRUE(reg::create_key(Hive::CurrentUser, View::Default, "Software\\Zeta"));
  // One call makes both Alpha and Deep. Only Alpha may show up under Software, since subkeys lists
  // direct children, and it comes last because the order is that of creation.
  ASSERT_TRUE(reg::create_key(Hive::CurrentUser, View::Default, "Software\\Alpha\\Deep"));
  auto subs = reg::subkeys(Hive::CurrentUser, View::Default, "Software");
  ASSERT_TRUE(subs);
  EXPECT_EQ(*subs, (std::vector<std::string>{"SAMP", "Zeta", "Alpha"}));
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheCaseFirstWritten) {
  ASSERT_TRUE(reg::set_value(Hive::CurrentUser, View::Default, "Software\\SAMP", "PlayerName", Value::sz("one")));
  // Key and value name both differ in case from the first write, so this must replace "one" in
  // place. A second entry would make the size check below fail.
  ASSERT_TRUE(reg::set_value(Hive::CurrentUser, View::Default, "SOFTWARE\\samp", "PLAYERNAME", Value::sz("two")));
  auto got = reg::get_value(Hive::CurrentUser, View::Default, "software\\Samp", "playername");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "two");
  auto all = reg::values(Hive::CurrentUser, View::Default, "Software\\SAMP");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].first, "PlayerName");
  // An empty path means the root of the hive. It must hold a single Software, although the second
  // write spelled it SOFTWARE.
  auto subs = reg::subkeys(Hive::CurrentUser, View::Default, "");
  ASSERT_TRUE(subs);
  EXPECT_EQ(*subs, std::vector<std::string>{"Software"});
}

TEST_F(RegistryTest, HivesAndLocalMachineViewsAreSeparate) {
  const std::string key = "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
  // The value name contains backslashes of its own. Only the key argument is a path to split, so
  // the name has to come back whole.
  ASSERT_TRUE(reg::set_value(Hive::LocalMachine, View::Wow64_64, key, "C:\\g\\gta_sa.exe", Value::sz("~ RUNASADMIN")));
  ASSERT_TRUE(reg::set_value(Hive::LocalMachine, View::Wow64_32, key, "C:\\g\\gta_sa.exe", Value::sz("~ WINXPSP3")));
  EXPECT_EQ(reg::get_value(Hive::LocalMachine, View::Wow64_64, key, "C:\\g\\gta_sa.exe")->text, "~ RUNASADMIN");
  EXPECT_EQ(reg::get_value(Hive::LocalMachine, View::Wow64_32, key, "C:\\g\\gta_sa.exe")->text, "~ WINXPSP3");
  // A 32-bit program's default view of the local machine is the 32-bit one.
  EXPECT_EQ(reg::get_value(Hive::LocalMachine, View::Default, key, "C:\\g\\gta_sa.exe")->text, "~ WINXPSP3");
  EXPECT_FALSE(reg::key_exists(Hive::CurrentUser, View::Default, key));
  // The current user's hive has one view.
  ASSERT_TRUE(reg::set_value(Hive::CurrentUser, View::Wow64_64, "Software\\SAMP", "x", Value::dw(1)));
  EXPECT_EQ(reg::get_value(Hive::CurrentUser, View::Wow64_32, "Software\\SAMP", "x")->dword, 1u);

  // The name is given in another case, and only the 64-bit view may lose it; the same name in the
  // 32-bit view is read again afterwards.
  ASSERT_TRUE(reg::delete_value(Hive::LocalMachine, View::Wow64_64, key, "c:\\G\\GTA_SA.EXE"));
  EXPECT_EQ(reg::get_value(Hive::LocalMachine, View::Wow64_64, key, "C:\\g\\gta_sa.exe").error().code, 2);
  EXPECT_TRUE(reg::get_value(Hive::LocalMachine, View::Wow64_32, key, "C:\\g\\gta_sa.exe"));
}

TEST_F(RegistryTest, MissingKeysAndValuesAndDeniedWritesGiveWindowsCodes) {
  EXPECT_EQ(reg::get_value(Hive::CurrentUser, View::Default, "Software\\None", "x").error().code, 2);
  EXPECT_EQ(reg::subkeys(Hive::CurrentUser, View::Default, "Software\\None").error().code, 2);
  EXPECT_EQ(reg::delete_key(Hive::CurrentUser, View::Default, "Software\\None").error().code, 2);
  ASSERT_TRUE(reg::set_value(Hive::CurrentUser, View::Default, "Software\\A\\B", "v", Value::sz("1")));
  EXPECT_EQ(reg::delete_value(Hive::CurrentUser, View::Default, "Software\\A\\B", "w").error().code, 2);
  // Deleting A takes its child B and B's value along, while the parent key Software stays.
  ASSERT_TRUE(reg::delete_key(Hive::CurrentUser, View::Default, "software\\a"));
  EXPECT_FALSE(reg::key_exists(Hive::CurrentUser, View::Default, "Software\\A\\B"));
  EXPECT_TRUE(reg::key_exists(Hive::CurrentUser, View::Default, "Software"));

  // The fault hook: a key marked read-only in the store refuses changes.
  ASSERT_TRUE(reg::set_value(Hive::CurrentUser, View::Default, "Software\\SAMP", "PlayerName", Value::sz("p")));
  nlohmann::json doc;
  std::ifstream(store()) >> doc;
  // Software is the only top-level key this test creates, so it is keys[0], and SAMP is looked up
  // among its children. If the layout changed and SAMP were not found, nothing would be marked and
  // the writes below would not be refused.
  for (auto& k : doc["hives"]["HKCU"]["keys"][0]["keys"])
    if (k["name"] == "SAMP") k["readonly"] = true;
  // The temporary stream closes at the end of the statement, so the edited document is flushed
  // before the next registry call.
  std::ofstream(store(), std::ios::trunc) << doc.dump();
  EXPECT_EQ(reg::set_value(Hive::CurrentUser, View::Default, "Software\\SAMP", "PlayerName", Value::sz("q")).error().code, 5);
  EXPECT_EQ(reg::delete_value(Hive::CurrentUser, View::Default, "Software\\SAMP", "PlayerName").error().code, 5);
  EXPECT_EQ(reg::get_value(Hive::CurrentUser, View::Default, "Software\\SAMP", "PlayerName")->text, "p");
}

TEST_F(RegistryTest, AStoreOfAnotherFormIsNeverRewritten) {
  // This is valid JSON but an array instead of an object, so the refusal comes from the shape and
  // not from a parse error.
  std::ofstream(store()) << "[1,2,3]";
  auto r = reg::set_value(Hive::CurrentUser, View::Default, "Software\\SAMP", "x", Value::sz("1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, 1009);
  std::ifstream in(store());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "[1,2,3]");
}

// Writers in threads of this process and in two other processes, all at once: every
// value lands and the store stays whole.
TEST_F(RegistryTest, ConcurrentWritersFromThreadsAndProcessesLoseNothing) {
  constexpr int kPerWriter = 40;
  auto write_many = [](const std::string& prefix) {
    bool ok = true;
    // The call stands to the left of &&, so one failed write does not short-circuit the rest and
    // each writer still tries all its values.
    for (int i = 0; i < kPerWriter; ++i)
      ok = reg::set_value(Hive::CurrentUser, View::Default, "Software\\Race", prefix + std::to_string(i),
                          Value::dw(static_cast<std::uint32_t>(i))).has_value() && ok;
    return ok;
  };
  std::vector<pid_t> kids;
  for (int p = 0; p < 2; ++p) {
    // The forks come before this test starts its threads. A child gets a copy of the calling
    // thread only, and a lock held by another thread at that moment would stay locked in it for
    // good.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // _exit ends the child here, without destructors, exit handlers or the rest of the test body;
    // the exit status is its only report to the parent.
    if (pid == 0) ::_exit(write_many("proc" + std::to_string(p) + "_") ? 0 : 1);
    kids.push_back(pid);
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      if (!write_many("thread" + std::to_string(t) + "_")) ++failures;
    });
  for (auto& th : threads) th.join();
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(failures.load(), 0);
  auto all = reg::values(Hive::CurrentUser, View::Default, "Software\\Race");
  ASSERT_TRUE(all);
  // Two processes and four threads write 40 distinct names each, 240 in all. An update overwritten
  // by another writer's older copy would leave fewer.
  EXPECT_EQ(all->size(), static_cast<std::size_t>(6 * kPerWriter));
  nlohmann::json doc;
  std::ifstream(store()) >> doc;
  EXPECT_TRUE(doc.is_object());
  EXPECT_FALSE(std::filesystem::exists(store() + ".tmp"));
}

}  // namespace
