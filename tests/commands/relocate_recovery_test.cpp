// The start-up recovery of a move the launcher was killed in: it acts on relocate.json only
// when the record is one the move itself writes and the settings still name the folder it
// moved from; anything else is dropped with a log line and touches nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/repair.h"
#include "game/game.h"
#include "repair_fixture.h"

namespace ruvo::test {
namespace {

namespace fs = os::fs;

constexpr std::string_view SETTINGS = R"(C:\Users\gamer\AppData\Roaming\RUVO Launcher\state.json)";

class RelocateRecovery : public RepairWorld {
 protected:
  RelocateRecovery() : RepairWorld("cd") {}

  void write_record(const nlohmann::json& record) { world.write_file(*commands::move_record_path(), record.dump()); }
  void write_record(std::string_view from, std::string_view to) {
    write_record(nlohmann::json{{"from", from}, {"to", to}});
  }
  bool record_left() const { return exists(*commands::move_record_path()); }
  // The game's files, at a folder that is not the saved one.
  void place_game(const std::string& folder) {
    world.write_file(folder + R"(\gta_sa.exe)", "MZ stand-in");
    world.write_file(folder + R"(\models\gta3.img)", "img");
  }
};

// Records no move of this launcher writes: an empty one, targets that are a drive root, a
// file or another folder that holds a game, sources the settings never named (one of them
// while the saved folder's drive is unplugged). None of them may remove or switch anything.
TEST_F(RelocateRecovery, ARecordTheMoveDidNotWriteIsDroppedAndTouchesNothing) {
  const std::string saved = R"(C:\Users\gamer\Documents\GTA)";
  const std::string other = R"(D:\Other GTA)";
  place_game(other);
  place_game(R"(C:\Games\GTA San Andreas)");
  // What a removal of a work folder named after each target would take.
  world.write_file(R"(C:\.part\keep.txt)", "root");
  world.write_file(R"(C:\Users\gamer\notes.txt.part)", "notes");
  world.write_file(other + R"(.part\keep.txt)", "other");
  world.write_file(R"(C:\Games\GTA San Andreas 100.part\keep.txt)", "numbered");
  // A relative path is taken from the working folder.
  const std::filesystem::path work_folder = std::filesystem::current_path();
  ASSERT_EQ(::chdir(world.root().c_str()), 0);
  std::filesystem::create_directories(".part");
  std::ofstream(".part/keep.txt") << "working";

  struct Case {
    std::string what;
    std::string saved;  // the folder the settings name, or their whole text
    nlohmann::json record;
    std::string why;  // the end of the log line
  };
  const std::string not_made = "its target is no folder the move makes";
  const std::string not_saved = "its source is not the saved GTA folder";
  const std::vector<Case> cases = {
      {"empty", saved, {{"from", ""}, {"to", ""}}, not_made},
      {"a drive root", saved, {{"from", saved}, {"to", "C:\\"}}, not_made},
      {"a file", saved, {{"from", saved}, {"to", R"(C:\Users\gamer\notes.txt)"}}, not_made},
      {"another game's folder", saved, {{"from", saved}, {"to", other}}, not_made},
      {"a number past 99", saved, {{"from", saved}, {"to", R"(C:\Games\GTA San Andreas 100)"}}, not_made},
      {"relative to the drive", saved, {{"from", saved}, {"to", R"(C:Games\GTA San Andreas)"}}, not_made},
      {"relative", saved, {{"from", saved}, {"to", R"(Games\GTA San Andreas)"}}, not_made},
      {"a source never saved", saved, {{"from", other}, {"to", R"(C:\Games\GTA San Andreas)"}}, not_saved},
      {"the saved folder unplugged", R"(E:\GTA)", {{"from", saved}, {"to", R"(C:\Games\GTA San Andreas)"}},
       not_saved},
      {"no saved folder", "", {{"from", saved}, {"to", R"(C:\Games\GTA San Andreas)"}}, not_saved},
      {"an empty source", "{\"gta_dir\":\"\"}", {{"from", ""}, {"to", R"(C:\Games\GTA San Andreas)"}}, not_saved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.saved.empty()) {
      world.write_file(SETTINGS, "{}");
    } else if (c.saved.starts_with("{")) {
      world.write_file(SETTINGS, c.saved);
    } else {
      world.write_file(SETTINGS, nlohmann::json{{"gta_dir", c.saved}}.dump());
    }
    const std::string settings_before = world.read_file(SETTINGS);
    write_record(c.record);

    commands::finish_interrupted_move();
    EXPECT_FALSE(record_left());
    EXPECT_EQ(world.read_file(SETTINGS), settings_before);
    EXPECT_NE(log_text().find("relocate: record of an interrupted move dropped: " + c.why), std::string::npos)
        << log_text();
  }
  EXPECT_EQ(world.read_file(R"(C:\.part\keep.txt)"), "root");
  EXPECT_EQ(world.read_file(R"(C:\Users\gamer\notes.txt.part)"), "notes");
  EXPECT_EQ(world.read_file(other + R"(.part\keep.txt)"), "other");
  EXPECT_EQ(world.read_file(R"(C:\Games\GTA San Andreas 100.part\keep.txt)"), "numbered");
  EXPECT_TRUE(std::filesystem::exists(".part/keep.txt"));
  EXPECT_TRUE(exists(other + R"(\gta_sa.exe)"));
  ASSERT_EQ(::chdir(work_folder.c_str()), 0);
}

// A record the move wrote, while the settings still name its source: the moved folder is
// saved, in either spelling of the target the move uses, and the work folder is removed.
TEST_F(RelocateRecovery, TheMovesOwnRecordFinishesTheMove) {
  const std::string source = R"(D:\Games\GTA)";
  for (const std::string& target : {std::string(R"(C:\Games\GTA San Andreas)"), std::string(R"(D:\Games\GTA San Andreas 12)")}) {
    SCOPED_TRACE(target);
    use_gta(source);
    place_game(target);
    world.write_file(target + R"(.part\half.bin)", "half");
    write_record(source, target);
    commands::finish_interrupted_move();
    EXPECT_EQ(saved_gta(), target);
    EXPECT_FALSE(exists(target + ".part"));
    EXPECT_FALSE(record_left());
  }
  EXPECT_NE(log_text().find("relocate: finished the interrupted move"), std::string::npos) << log_text();
}

// A record that cannot be read names no folder: it is removed and nothing else is touched,
// also the work folder of a move (the next move to that target removes it).
TEST_F(RelocateRecovery, AnUnreadableRecordIsRemovedAndNothingElse) {
  use_gta(R"(D:\Games\GTA)");
  place_game(R"(C:\Games\GTA San Andreas)");
  world.write_file(R"(C:\Games\GTA San Andreas.part\half.bin)", "half");
  for (const std::string& bytes : {std::string("{\"from\":\"D:\\\\Games\\\\GTA\""), std::string("\xEF\xBB\xBF"), std::string("[]")}) {
    world.write_file(*commands::move_record_path(), bytes);
    commands::finish_interrupted_move();
    EXPECT_FALSE(record_left()) << bytes;
    EXPECT_EQ(saved_gta(), R"(D:\Games\GTA)");
    EXPECT_EQ(world.read_file(R"(C:\Games\GTA San Andreas.part\half.bin)"), "half");
  }
  EXPECT_NE(log_text().find("relocate: unreadable record of an interrupted move removed: "), std::string::npos)
      << log_text();
}

// The next start cannot save the moved folder (the settings are refused): after a rename
// the folder goes back where the settings look for it; after a copy the old folder is
// still there and kept; when it can neither be saved nor moved back the record stays.
TEST_F(RelocateRecovery, ASaveRefusedAtTheNextStartMovesTheGameBackOrKeepsTheCopy) {
  const std::string source = R"(C:\Users\gamer\Desktop\GTA)";
  const std::string target = R"(C:\Games\GTA San Andreas)";

  // Renamed: the source is gone.
  use_gta(source);
  world.write_file(source + R"(\models\gta3.img)", "img");
  ASSERT_TRUE(fs::create_dir_all(fs::parent(target)));
  ASSERT_TRUE(fs::rename(source, target));
  write_record(source, target);
  fs::inject_fault(fs::FaultOp::Write, SETTINGS, os::win::kAccessDenied, -1);
  commands::finish_interrupted_move();
  fs::clear_faults();
  EXPECT_EQ(world.read_file(source + R"(\models\gta3.img)"), "img");
  EXPECT_FALSE(exists(target));
  EXPECT_EQ(saved_gta(), source);
  EXPECT_FALSE(record_left());
  EXPECT_NE(log_text().find("relocate: moved back after an interrupted move: "), std::string::npos) << log_text();

  // Copied: both hold the game, the saved one stays.
  place_game(target);
  write_record(source, target);
  fs::inject_fault(fs::FaultOp::Write, SETTINGS, os::win::kAccessDenied, -1);
  commands::finish_interrupted_move();
  fs::clear_faults();
  EXPECT_EQ(saved_gta(), source);
  EXPECT_TRUE(exists(source + R"(\gta_sa.exe)"));
  EXPECT_FALSE(record_left());
  EXPECT_NE(log_text().find("relocate: the interrupted move's copy was not taken: "), std::string::npos)
      << log_text();

  // Renamed, and neither saved nor moved back: the record waits for the next start.
  ASSERT_TRUE(fs::remove_dir_all(target));
  ASSERT_TRUE(fs::rename(source, target));
  write_record(source, target);
  fs::inject_fault(fs::FaultOp::Write, SETTINGS, os::win::kAccessDenied, -1);
  fs::inject_fault(fs::FaultOp::RenameFrom, target, os::win::kSharingViolation, -1);
  commands::finish_interrupted_move();
  fs::clear_faults();
  EXPECT_TRUE(record_left());
  EXPECT_NE(log_text().find("relocate: the interrupted move can be neither saved ("), std::string::npos)
      << log_text();
  commands::finish_interrupted_move();
  EXPECT_EQ(saved_gta(), target);
  EXPECT_FALSE(record_left());
}

// A folder found through the SA-MP client's registry value, not the one the settings name:
// the move saves it before it records the move, so the record's source is the saved folder
// and the next start can finish a move cut short.
TEST_F(RelocateRecovery, AMoveOfTheRegisteredFolderCanBeFinishedAtTheNextStart) {
  const std::string source = R"(D:\Games\GTA)";
  place_game(source);
  ASSERT_TRUE(game::write_samp_registry_value("gta_sa_exe", source + R"(\gta_sa.exe)"));
  world.write_file(SETTINGS, R"({"gta_dir":"D:\\Gone"})");
  // Every name on C: is taken, so the folder is renamed on its own drive; there it cannot be
  // checked nor renamed back, as if the launcher had died right after the rename.
  for (int i = 1; i <= 99; ++i) {
    ASSERT_TRUE(fs::create_dir_all(i == 1 ? std::string(R"(C:\Games\GTA San Andreas)")
                                          : R"(C:\Games\GTA San Andreas )" + std::to_string(i)));
  }
  const std::string moved = R"(D:\Games\GTA San Andreas)";
  fs::inject_fault(fs::FaultOp::Metadata, moved + R"(\gta_sa.exe)", os::win::kSharingViolation, -1);
  fs::inject_fault(fs::FaultOp::RenameFrom, moved, os::win::kSharingViolation, -1);
  const Answer answer = call("relocate_gta");
  fs::clear_faults();
  ASSERT_FALSE(answer.ok) << answer;
  ASSERT_TRUE(exists(moved + R"(\models\gta3.img)"));
  ASSERT_TRUE(record_left());

  commands::finish_interrupted_move();
  EXPECT_EQ(saved_gta(), moved);
  EXPECT_FALSE(record_left());
}

// The registered folder is saved before the move as it is: a folder the launcher cannot
// write to, the very one that needs moving, still moves.
TEST_F(RelocateRecovery, ARegisteredFolderThatCannotBeWrittenStillMoves) {
  const std::string source = R"(D:\Program Files\GTA)";
  place_game(source);
  ASSERT_TRUE(game::write_samp_registry_value("gta_sa_exe", source + R"(\gta_sa.exe)"));
  world.write_file(SETTINGS, "{}");
  fs::inject_fault(fs::FaultOp::CreateDir, source + R"(\RUVO)", os::win::kAccessDenied, -1);
  const Answer answer = call("relocate_gta");
  fs::clear_faults();
  EXPECT_TRUE(answer.ok) << answer;
  EXPECT_EQ(saved_gta(), R"(C:\Games\GTA San Andreas)");
  EXPECT_FALSE(record_left());
}

}  // namespace
}  // namespace ruvo::test
