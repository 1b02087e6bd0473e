// The web view runtime as the finder sees it, through the registry and files of os/: the
// stand-ins on Linux, wine's own registry under wine64. Each case writes the runtime's key
// where its updater would and lays out the version folders in a folder of its own.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "os/fs.h"
#include "os/registry.h"
#include "place.h"
#include "webview/runtime_finder.h"

namespace ruvo::webview {
namespace {

using os::registry::Hive;
using os::registry::View;

// Checks parse_version on its own and find_runtime against installs that the cases set up
// themselves. A case calls install, which puts a library file into a version folder and then
// registers that folder, and compares what find_runtime returns, or its error text, with what was
// laid out. The registry key is the same throughout, so TearDown deletes it from the three hive
// and view pairs in use; cases that loop over installs also call it in each round.
struct Install {
  std::string folder;            // the registered value, as written
  bool with_library = true;      // EBWebView\<arch>\EmbeddedBrowserWebView.dll there
  std::string_view arch = "x64";
};

class RuntimeFinder : public ::testing::Test {
 protected:
  void TearDown() override {
    (void)os::registry::delete_key(Hive::LocalMachine, View::Wow64_32, RUNTIME_KEY);
    (void)os::registry::delete_key(Hive::LocalMachine, View::Wow64_64, RUNTIME_KEY);
    (void)os::registry::delete_key(Hive::CurrentUser, View::Default, RUNTIME_KEY);
  }

  // Registers a version folder under `hive` and lays it out.
  void install(Hive hive, View view, const Install& what) {
    if (what.with_library) {
      // Trailing backslashes go only from the path used on disk; the value is registered as
      // written, so find_runtime meets the unstripped form.
      std::string folder = what.folder;
      while (!folder.empty() && folder.back() == '\\') folder.pop_back();
      const std::string dll = os::fs::join(folder, {"EBWebView", what.arch, "EmbeddedBrowserWebView.dll"});
      ASSERT_TRUE(os::fs::create_dir_all(os::fs::parent(dll)));
      ASSERT_TRUE(os::fs::write(dll, "MZ"));
    }
    ASSERT_TRUE(os::registry::set_value(hive, view, RUNTIME_KEY, RUNTIME_VALUE, os::registry::Value::sz(what.folder)));
  }

  std::string at(std::string_view rest) const { return place.folder() + "\\" + std::string(rest); }

  test::contract::Place place;  // on Linux its world holds the stand-in registry
};

TEST_F(RuntimeFinder, VersionsAreFourDottedNumbers) {
  struct Case {
    std::string_view text;
    bool reads;
  };
  // Each part must fit 32 unsigned bits: 4294967295 is the largest that reads and 4294967296, one
  // more, does not. Empty parts, signs and leading spaces are refused too.
  const Case cases[] = {{"120.0.2210.91", true}, {"86.0.616.0", true}, {"4294967295.0.0.0", true},
                        {"120.0.2210", false},   {"120.0.2210.91.1", false}, {"120.0.2210.x", false},
                        {"", false},             {"4294967296.0.0.0", false}, {"-1.0.0.0", false},
                        {"120..2210.91", false}, {" 120.0.2210.91", false}};
  for (const Case& c : cases) EXPECT_EQ(parse_version(c.text).has_value(), c.reads) << c.text;
  // Parts compare as numbers. As text, 99 would sort after 120, and 2210.9 after 2210.10.
  EXPECT_LT(*parse_version("99.0.1150.55"), *parse_version("120.0.0.0"));
  EXPECT_LT(*parse_version("120.0.2210.9"), *parse_version("120.0.2210.10"));
}

TEST_F(RuntimeFinder, TheMachinesInstallComesBeforeTheUsers) {
  install(Hive::LocalMachine, View::Wow64_32, {at("machine\\Application\\120.0.2210.91")});
  // The user's version is the higher one, 121 against 120, so the result shows that place decides
  // before version.
  install(Hive::CurrentUser, View::Default, {at("user\\Application\\121.0.1.0")});
  auto runtime = find_runtime(Arch::x64);
  ASSERT_TRUE(runtime) << runtime.error();
  EXPECT_EQ(runtime->version, "120.0.2210.91");
  EXPECT_EQ(runtime->folder, at("machine\\Application\\120.0.2210.91"));
  EXPECT_EQ(runtime->client_dll, at("machine\\Application\\120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"));
  EXPECT_FALSE(runtime->per_user);
}

TEST_F(RuntimeFinder, TheUsersInstallStandsInForAMachineOneThatCannotBeUsed) {
  struct Case {
    const char* name;
    std::optional<Install> machine;
    std::string_view machine_says;  // why the machine's install was passed over
  };
  const Case cases[] = {
      {"no key", std::nullopt, "no runtime registered"},
      {"too old", Install{"old\\Application\\85.0.564.70"}, "85.0.564.70 is older than 86.0.616.0"},
      {"library missing", Install{"bare\\Application\\120.0.2210.91", false}, "no "},
      {"other architecture only", Install{"arm\\Application\\120.0.2210.91", true, "arm64"}, "no "},
      {"no version folder", Install{"odd\\Application\\current"}, "not a version: current"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the machine's key left by the previous round; the user's was already deleted at that
    // round's end.
    TearDown();
    if (c.machine) {
      Install machine = *c.machine;
      machine.folder = at(machine.folder);
      install(Hive::LocalMachine, View::Wow64_32, machine);
    }
    // Registered with a trailing backslash, while the folder expected below has none and the
    // version is still read from the last component.
    install(Hive::CurrentUser, View::Default, {at("user\\Application\\120.0.2210.91\\")});
    auto runtime = find_runtime(Arch::x64);
    ASSERT_TRUE(runtime) << runtime.error();
    EXPECT_TRUE(runtime->per_user);
    EXPECT_EQ(runtime->version, "120.0.2210.91");
    EXPECT_EQ(runtime->folder, at("user\\Application\\120.0.2210.91"));

    (void)os::registry::delete_key(Hive::CurrentUser, View::Default, RUNTIME_KEY);
    // With the user's key gone nothing usable remains, so the error must give a reason for each
    // place.
    auto none = find_runtime(Arch::x64);
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().find("local machine: " + std::string(c.machine_says)), std::string::npos) << none.error();
    EXPECT_NE(none.error().find("current user: no runtime registered"), std::string::npos) << none.error();
  }
}

TEST_F(RuntimeFinder, OnlyThe32BitViewOfTheMachineCounts) {
  // Version and library are both fine here, so the 64-bit view is the sole reason for finding
  // nothing.
  install(Hive::LocalMachine, View::Wow64_64, {at("wrong-view\\Application\\120.0.2210.91")});
  auto runtime = find_runtime(Arch::x64);
  EXPECT_FALSE(runtime);
}

TEST_F(RuntimeFinder, AKoreanFolderAndEachArchitecturesLibrary) {
  for (Arch arch : {Arch::x86, Arch::x64, Arch::arm64}) {
    SCOPED_TRACE(std::string(arch_folder(arch)));
    TearDown();
    const std::string folder = at("웹뷰 런타임\\Application\\131.0.2903.70");
    // All rounds use one folder and TearDown leaves files alone, so by the arm64 round it holds
    // three libraries and client_dll must name the one asked for.
    install(Hive::LocalMachine, View::Wow64_32, {folder, true, arch_folder(arch)});
    auto runtime = find_runtime(arch);
    ASSERT_TRUE(runtime) << runtime.error();
    EXPECT_EQ(runtime->client_dll,
              folder + "\\EBWebView\\" + std::string(arch_folder(arch)) + "\\EmbeddedBrowserWebView.dll");
    EXPECT_TRUE(os::fs::is_file(runtime->client_dll));
  }
  // A minimum of our own: the same install is now too old.
  auto strict = find_runtime(Arch::arm64, "131.0.2903.71");
  ASSERT_FALSE(strict);
  EXPECT_NE(strict.error().find("131.0.2903.70 is older than 131.0.2903.71"), std::string::npos) << strict.error();
}

}  // namespace
}  // namespace ruvo::webview
