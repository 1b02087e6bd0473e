// What the launcher relies on of the registry, against the stand-in store on Linux and the
// real registry on Windows: typed values, the WOW64 views of the local machine, names
// without regard to case, enumeration, deletion with subkeys, and the codes of failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "os/io_error.h"
#include "os/registry.h"
#include "place.h"

namespace reg = ruvo::os::registry;
using reg::Hive;
using reg::Value;
using reg::View;

namespace {

// Folds ASCII letters only, so the bytes of a Korean name pass through unchanged.
// "Software\RuvoContract\12-0" becomes "software\ruvocontract\12-0".
std::string lowered_key(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Gives each test a key path of its own and removes what the test left there. GoogleTest builds a
// new fixture object for every test, so no test sees another's values, even in the real registry.
class RegistryContract : public ::testing::Test {
 protected:
  RegistryContract() {
    // Shared by all fixtures of the process, so the number grows from test to test, while the
    // process id keeps parallel runs apart. Process 4120 gets "4120-0", then "4120-1".
    static std::atomic<unsigned> serial{0};
    key = "Software\\RuvoContract\\" + std::to_string(ruvo::test::contract::own_pid()) + "-" +
          std::to_string(serial++);
  }
  // The results are dropped because a test makes only some of these keys, and deleting a missing
  // one is an error. The body runs before the members are destroyed, so `place` is still there for
  // the deletions. The parent RuvoContract key is left behind.
  ~RegistryContract() override {
    for (auto view : {View::Wow64_64, View::Wow64_32})
      (void)reg::delete_key(Hive::LocalMachine, view, key);
    (void)reg::delete_key(Hive::CurrentUser, View::Default, key);
  }

  ruvo::test::contract::Place place;  // the stand-in's store lives in the case's world
  // Path below the hive, without the hive's name. The fixture only composes it: a test creates the
  // key itself, either with create_key or by its first set_value.
  std::string key;
};

TEST_F(RegistryContract, TypedValuesComeBackAsWritten) {
  // Covers the edges of each type: text outside ASCII, the empty name that stands for a key's
  // default value, a list with no strings, and both ends of the 32-bit range. The %LOCALAPPDATA%
  // text has to come back unexpanded.
  const std::vector<std::pair<std::string, Value>> cases = {
      {"PlayerName", Value::sz("Kim_Minsu 김민수")},
      {"", Value::sz("the default value")},
      {"Path", Value::expand_sz("%LOCALAPPDATA%\\RUVO")},
      {"Servers", Value::multi_sz({"가나다 서버", "127.0.0.1:7777", "x"})},
      {"None", Value::multi_sz({})},
      {"Flags", Value::dw(0xFFFFFFFFu)},
      {"Zero", Value::dw(0)},
  };
  // All values are written before the first is read, so a write that damaged a neighbour would
  // show in the reads below.
  for (const auto& [name, value] : cases) {
    ASSERT_TRUE(reg::set_value(Hive::CurrentUser, View::Default, key, name, value)) << name;
  }
  for (const auto& [name, value] : cases) {
    auto read = reg::get_value(Hive::CurrentUser, View::Default, key, name);
    ASSERT_TRUE(read) << name << ": " << read.error().text();
    EXPECT_EQ(*read, value) << name;
  }
  auto all = reg::values(Hive::CurrentUser, View::Default, key);
  ASSERT_TRUE(all) << all.error().text();
  // Seven values went in, the default one with its empty name among them, so seven must be listed.
  // The size catches extra entries, which the search by name below would miss.
  EXPECT_EQ(all->size(), cases.size());
  for (const auto& [name, value] : cases) {
    auto found =
        std::find_if(all->begin(), all->end(), [&](const auto& e) { return e.first == name; });
    // Has to stop the test, since the next line dereferences the iterator.
    ASSERT_NE(found, all->end()) << name;
    EXPECT_EQ(found->second, value) << name;
  }
}

TEST_F(RegistryContract, NamesMatchWithoutRegardToCaseAndKeepTheirFirstCase) {
  ASSERT_TRUE(reg::set_value(Hive::CurrentUser, View::Default, key, "PlayerName", Value::sz("a")));
  ASSERT_TRUE(reg::set_value(Hive::CurrentUser, View::Default, key, "PLAYERNAME", Value::sz("b")));
  // A third spelling of the name and a lower-cased key path must still reach the value that the
  // second write replaced.
  auto read = reg::get_value(Hive::CurrentUser, View::Default, lowered_key(key), "playername");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->text, "b");
  auto all = reg::values(Hive::CurrentUser, View::Default, key);
  ASSERT_TRUE(all);
  // One entry proves that the second write hit the same value instead of adding another. The name
  // listed is the one from the first write, though the data is from the second.
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front().first, "PlayerName");
}

TEST_F(RegistryContract, TheLocalMachineHasTwoViewsAndTheDefaultIsThe32BitOne) {
  // The same path and name are written to both views with different numbers, so the number read
  // back tells which view answered. A shared store would give 32 for both.
  ASSERT_TRUE(reg::set_value(Hive::LocalMachine, View::Wow64_64, key, "Bits", Value::dw(64)));
  ASSERT_TRUE(reg::set_value(Hive::LocalMachine, View::Wow64_32, key, "Bits", Value::dw(32)));
  auto v64 = reg::get_value(Hive::LocalMachine, View::Wow64_64, key, "Bits");
  auto v32 = reg::get_value(Hive::LocalMachine, View::Wow64_32, key, "Bits");
  auto def = reg::get_value(Hive::LocalMachine, View::Default, key, "Bits");
  ASSERT_TRUE(v64 && v32 && def);
  EXPECT_EQ(v64->dword, 64u);
  EXPECT_EQ(v32->dword, 32u);
  EXPECT_EQ(def->dword, 32u);

  // Deleting in one view leaves the other.
  ASSERT_TRUE(reg::delete_key(Hive::LocalMachine, View::Wow64_32, key));
  EXPECT_FALSE(reg::key_exists(Hive::LocalMachine, View::Wow64_32, key));
  EXPECT_TRUE(reg::key_exists(Hive::LocalMachine, View::Wow64_64, key));
}

TEST_F(RegistryContract, KeysAreEnumeratedAndDeletedWithTheirSubkeys) {
  // The path "a\deep\deeper" makes its two parents on the way. Only "a" is a direct child, so the
  // listing below must hold three names and not five.
  for (const char* sub : {"b", "a\\deep\\deeper", "c 한글"})
    ASSERT_TRUE(reg::create_key(Hive::CurrentUser, View::Default, key + "\\" + sub));
  ASSERT_TRUE(
      reg::set_value(Hive::CurrentUser, View::Default, key + "\\a\\deep", "v", Value::dw(1)));
  auto subs = reg::subkeys(Hive::CurrentUser, View::Default, key);
  ASSERT_TRUE(subs) << subs.error().text();
  // The order of enumeration is not part of the contract, so the names are sorted before they are
  // compared.
  std::sort(subs->begin(), subs->end());
  EXPECT_EQ(*subs, (std::vector<std::string>{"a", "b", "c 한글"}));

  // At this point "a" still has two levels below it and a value in "a\deep". Deletion must take
  // all of that and leave the sibling "b".
  ASSERT_TRUE(reg::delete_key(Hive::CurrentUser, View::Default, key + "\\a"));
  EXPECT_FALSE(reg::key_exists(Hive::CurrentUser, View::Default, key + "\\a\\deep"));
  EXPECT_TRUE(reg::key_exists(Hive::CurrentUser, View::Default, key + "\\b"));
}

TEST_F(RegistryContract, MissingKeysAndValuesAreFileNotFound) {
  // The key itself must exist, so that a missing value in a present key is tested apart from a
  // missing key.
  ASSERT_TRUE(reg::create_key(Hive::CurrentUser, View::Default, key));
  const auto missing_key = key + "\\missing";
  // Success becomes an empty optional, which never equals `not_found`, so a call that wrongly
  // succeeds fails the comparison too.
  auto code = [](const auto& r) { return r ? std::optional<std::int32_t>() : r.error().code; };
  const std::optional<std::int32_t> not_found = ruvo::os::win::kFileNotFound;
  EXPECT_EQ(code(reg::get_value(Hive::CurrentUser, View::Default, missing_key, "x")), not_found);
  EXPECT_EQ(code(reg::get_value(Hive::CurrentUser, View::Default, key, "x")), not_found);
  EXPECT_EQ(code(reg::delete_value(Hive::CurrentUser, View::Default, key, "x")), not_found);
  EXPECT_EQ(code(reg::delete_value(Hive::CurrentUser, View::Default, missing_key, "x")), not_found);
  EXPECT_EQ(code(reg::delete_key(Hive::CurrentUser, View::Default, missing_key)), not_found);
  EXPECT_EQ(code(reg::subkeys(Hive::CurrentUser, View::Default, missing_key)), not_found);
  EXPECT_EQ(code(reg::values(Hive::CurrentUser, View::Default, missing_key)), not_found);
  EXPECT_FALSE(reg::key_exists(Hive::CurrentUser, View::Default, missing_key));
}

}  // namespace
