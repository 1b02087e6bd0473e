/*
 * Checks folder picking and address opening as steered by facts set in the test world. For a
 * folder, a scripted answer comes before the installed picker, and with neither there is no
 * result. For an address, the configured opener program is started, and its failures come back as
 * text. Log files under the world root show what was asked.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "os/shell.h"
#include "support/standin.h"
#include "support/world_fixture.h"

namespace ruvo::os::shell {
namespace {

class ShellSeam : public test::WorldTest {
 protected:
  // The picker is set through a free function and outlives the test object. One test installs a
  // lambda that refers to a local variable, so it must not stay behind.
  ~ShellSeam() override { set_folder_picker(nullptr); }

  std::vector<nlohmann::json> opener_log() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(world.root() + "/opener.log.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
};

TEST_F(ShellSeam, ScriptedDialogAnswersAndRecordsItsTitle) {
  set_folder_picker([](std::string_view) { return std::optional<std::string>("from the window"); });
  test::set_facts(world, {{"folder_dialog", {{"answer", "C:\\Games\\GTA"}}}});
  EXPECT_EQ(pick_folder("GTA San Andreas 폴더"), "C:\\Games\\GTA");
  // A null answer is still a script: the result is empty, and the picker installed above is not
  // asked.
  test::set_facts(world, {{"folder_dialog", {{"answer", nullptr}}}});
  EXPECT_EQ(pick_folder("second"), std::nullopt);
  std::ifstream log(world.root() + "/folder_dialog.log");
  std::string first, second;
  std::getline(log, first);
  std::getline(log, second);
  EXPECT_EQ(first, "GTA San Andreas 폴더");
  EXPECT_EQ(second, "second");
}

TEST_F(ShellSeam, WithoutScriptTheInstalledDialogAnswersAndWithoutOneNothing) {
  EXPECT_EQ(pick_folder("t"), std::nullopt);
  std::string seen;
  set_folder_picker([&seen](std::string_view title) {
    seen = title;
    return std::optional<std::string>("/home/p/GTA");
  });
  EXPECT_EQ(pick_folder("GTA San Andreas 폴더"), "/home/p/GTA");
  EXPECT_EQ(seen, "GTA San Andreas 폴더");
}

TEST_F(ShellSeam, OpenerGetsTheAddressAsOneArgumentWithoutAShell) {
  test::set_facts(world, {{"opener", test::program_path("standin_opener")}});
  // A shell would split this at the space and act on $(), the backquotes, ; and |. The log must
  // show it as one unchanged argument.
  const std::string tricky = "https://ruvo.kr/a b?x=1&y=$(touch pwned);`id`|\"q\"";
  ASSERT_TRUE(open_url(tricky).has_value());
  const auto log = opener_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["argv"], nlohmann::json::array({tricky}));

  world.set_env("RUVO_OPENER_EXIT", "4");
  const auto failed = open_url("https://ruvo.kr/");
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("ended with code 4"), std::string::npos) << failed.error();

  test::set_facts(world, {{"opener", world.root() + "/no-such-opener"}});
  const auto missing = open_url("https://ruvo.kr/");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("cannot start"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace ruvo::os::shell
