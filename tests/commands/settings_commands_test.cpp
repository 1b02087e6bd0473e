// The two commands that change one field of the settings file, through the dispatcher.
#include <gtest/gtest.h>

#include "main_screen_fixture.h"

namespace ruvo::test {
namespace {

using SettingsCommandsTest = MainScreenTest;

// Both commands must load the saved file, change one field and write everything back. The seeded
// values are chosen so that each change shows: autostart and perf_reverted start as true and are
// turned off in separate steps, with the file read again after each.
TEST_F(SettingsCommandsTest, EachChangesItsOwnFieldAndKeepsTheRest) {
  world.write_file(STATE_JSON, nlohmann::json{{"name", "Tommy_Vercetti"},
                                              {"autostart", true},
                                              {"perf_reverted", true},
                                              {"perf_streak", 2}}
                                   .dump());
  EXPECT_EQ(call("set_autostart", {{"on", false}}), ok("null"));
  nlohmann::json saved = state_file();
  EXPECT_EQ(saved["autostart"], false);
  EXPECT_EQ(saved["perf_reverted"], true);
  EXPECT_EQ(saved["name"], "Tommy_Vercetti");

  EXPECT_EQ(call("dismiss_perf_notice"), ok("null"));
  saved = state_file();
  EXPECT_EQ(saved["perf_reverted"], false);
  EXPECT_EQ(saved["perf_streak"], 2) << "the streak is the bookkeeping's, not the notice's";
  EXPECT_EQ(saved["autostart"], false);
  EXPECT_EQ(saved["name"], "Tommy_Vercetti");

  EXPECT_EQ(call("set_autostart", {{"on", true}}), ok("null"));
  EXPECT_EQ(state_file()["autostart"], true);
}

// With nothing to load, the command still writes a file, and fields it does not own get their
// defaults, here autostart as true.
TEST_F(SettingsCommandsTest, WithoutASettingsFileTheDefaultsAreWritten) {
  EXPECT_EQ(call("dismiss_perf_notice"), ok("null"));
  const nlohmann::json saved = state_file();
  EXPECT_EQ(saved["perf_reverted"], false);
  EXPECT_EQ(saved["autostart"], true);
}

TEST_F(SettingsCommandsTest, AFailedSaveIsAnsweredAsAPlayerText) {
  // A file where the settings folder should be: the save cannot create it.
  world.write_file(R"(C:\Users\p\AppData\Roaming\RUVO Launcher)", "not a folder");
  // Both commands go through the same failure, since each has to turn it into an answer of its
  // own.
  for (const auto& [name, args] : {std::pair<std::string, nlohmann::json>{"set_autostart", {{"on", false}}},
                                   {"dismiss_perf_notice", nlohmann::json::object()}}) {
    // Raw system messages end in "(os error N)", so finding that text in the answer would mean the
    // cause was passed on unprocessed.
    const Answer answer = call(name, args);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.text.find("os error"), std::string::npos) << name << ": raw text reached the page";
  }
  // The failed save must not remove or replace the file that stands in its way.
  EXPECT_EQ(world.read_file(R"(C:\Users\p\AppData\Roaming\RUVO Launcher)"), "not a folder");
}

}  // namespace
}  // namespace ruvo::test
