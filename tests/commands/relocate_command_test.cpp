// relocate_gta through the dispatcher, with one or two drives of the world.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "game/game.h"
#include "install/plan.h"
#include "commands/repair.h"
#include "os/process.h"
#include "repair_fixture.h"

namespace ruvo::test {
namespace {

using nlohmann::json;
namespace fs = os::fs;

constexpr std::string_view TARGET = R"(C:\Games\GTA San Andreas)";

// The names in a folder, native, sorted.
std::vector<std::string> folder_names(const std::string& native_folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(native_folder, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class RelocateOneDrive : public RepairWorld {
 protected:
  std::vector<std::string> snapshot_names(std::string_view folder) { return folder_names(world.native(folder)); }
};
class RelocateTwoDrives : public RepairWorld {
 protected:
  RelocateTwoDrives() : RepairWorld("cd") {}
  const std::string source = R"(D:\Games\GTA)";
  void SetUp() override {
    RepairWorld::SetUp();
    use_gta(source);
    world.write_file(source + R"(\models\gta3.img)", std::string(300'000, 'm'));
    world.write_file(source + R"(\data\handling.cfg)", std::string(70'000, 'h'));
  }
};

TEST_F(RelocateOneDrive, SameDriveRenamesWithoutEventsAndClearsThePlan) {
  const std::string source = R"(C:\Users\gamer\Documents\GTA)";
  use_gta(source);
  world.write_file(source + R"(\data\handling.cfg)", "cfg");
  ASSERT_TRUE(ctx.plan.set(install::InstallPlan{}));

  EXPECT_EQ(call("relocate_gta"), ok(json_text("GTA 폴더를 C:\\Games\\GTA San Andreas 로 옮겼습니다. 이제 이 폴더로 실행합니다.")));
  EXPECT_FALSE(exists(source));
  EXPECT_EQ(world.read_file(std::string(TARGET) + R"(\data\handling.cfg)"), "cfg");
  EXPECT_EQ(saved_gta(), std::string(TARGET));
  EXPECT_TRUE(events->events.empty());
  EXPECT_FALSE(ctx.plan.get()->has_value());
  EXPECT_NE(log_text().find("relocate: Renamed 2 files 1 MB in "), std::string::npos) << log_text();
  EXPECT_NE(log_text().find("reason=user_folder same_drive=true"), std::string::npos) << log_text();
}

TEST_F(RelocateOneDrive, ATakenTargetNameGetsTheNumberTwo) {
  const std::string source = R"(C:\Users\gamer\Documents\GTA)";
  use_gta(source);
  world.write_file(std::string(TARGET) + R"(\keep.txt)", "someone else's");
  EXPECT_EQ(call("relocate_gta"),
            ok(json_text("GTA 폴더를 C:\\Games\\GTA San Andreas 2 로 옮겼습니다. 이제 이 폴더로 실행합니다.")));
  EXPECT_EQ(saved_gta(), std::string(TARGET) + " 2");
  EXPECT_EQ(world.read_file(std::string(TARGET) + R"(\keep.txt)"), "someone else's");
}

TEST_F(RelocateOneDrive, RefusedBeforeAnyMoveWithoutFolderOrWhileTheGameRuns) {
  // Without a GTA folder the task answers at once and leaves the plan alone.
  ASSERT_TRUE(ctx.plan.set(install::InstallPlan{}));
  EXPECT_EQ(call("relocate_gta"), err("GTA 폴더를 먼저 고르세요."));
  EXPECT_TRUE(ctx.plan.get()->has_value());

  const std::string source = R"(C:\Users\gamer\Documents\GTA)";
  use_gta(source);
  install_program(world, "standin_sleeper", source + R"(\gta_sa.exe)");
  auto game = os::process::start({source + R"(\gta_sa.exe)", "gta_sa.exe", "", std::nullopt});
  ASSERT_TRUE(game);
  KillOnExit kill(game->pid());
  ASSERT_TRUE(wait_until([] { return game::is_gta_running(); }, std::chrono::seconds(10)));
  EXPECT_EQ(call("relocate_gta"), err("게임이 켜져 있습니다. 게임을 완전히 끈 뒤 다시 누르세요."));
  EXPECT_TRUE(exists(source + R"(\gta_sa.exe)"));
  EXPECT_FALSE(exists(TARGET));
  EXPECT_TRUE(ctx.plan.get()->has_value());
}

TEST_F(RelocateOneDrive, AFailedSaveAfterTheRenamePutsTheFolderBack) {
  const std::string source = R"(C:\Users\gamer\Documents\GTA)";
  use_gta(source);
  world.write_file(source + R"(\data\handling.cfg)", "cfg");
  ASSERT_TRUE(ctx.plan.set(install::InstallPlan{}));
  const std::string state = R"(C:\Users\gamer\AppData\Roaming\RUVO Launcher\state.json)";
  fs::inject_fault(fs::FaultOp::Write, state, os::win::kAccessDenied, -1);

  const Answer answer = call("relocate_gta");
  fs::clear_faults();
  EXPECT_FALSE(answer.ok) << answer;
  EXPECT_EQ(world.read_file(source + R"(\data\handling.cfg)"), "cfg");
  EXPECT_FALSE(exists(TARGET));
  EXPECT_EQ(saved_gta(), source);
  EXPECT_TRUE(ctx.plan.get()->has_value());
  EXPECT_NE(log_text().find("relocate: moved back after the new folder was refused"), std::string::npos);
}

// A move into the GTA folder itself would copy the folder into itself, and the answer would
// invite deleting the old folder that holds the new one; a drive root would be the whole
// drive; a folder already in its place would only be renamed. All are refused before
// anything is touched.
TEST_F(RelocateOneDrive, NoMoveIntoTheFolderItselfNorOfADriveRootNorOfAFolderInPlace) {
  constexpr std::string_view inside =
      "옮길 곳이 지금 GTA 폴더 안이라 옮길 수 없습니다. 게임 파일을 C:\\Games\\GTA San Andreas 같은 새 폴더에 직접 "
      "옮긴 뒤 \"폴더 바꾸기\" 로 고르세요.";
  constexpr std::string_view root =
      "GTA 폴더가 드라이브 맨 위에 있어 통째로 옮길 수 없습니다. 게임 파일을 C:\\Games\\GTA San Andreas 같은 새 "
      "폴더에 직접 옮긴 뒤 \"폴더 바꾸기\" 로 고르세요.";
  constexpr std::string_view in_place = "GTA 폴더가 이미 알맞은 곳에 있어 옮기지 않아도 됩니다.";
  struct Case {
    std::string what;
    std::string folder;
    std::optional<std::string> link_to;  // the folder is a link to this one
    std::string_view answer;
  };
  const std::vector<Case> cases = {
      {"the folder above the target", R"(C:\Games)", std::nullopt, inside},
      {"a link to it", R"(C:\Users\gamer\Documents\GTA)", R"(C:\Games)", inside},
      {"a drive root", R"(C:\)", std::nullopt, root},
      {"a link to a drive root", R"(C:\Users\gamer\Desktop\GTA)", R"(C:\)", root},
      {"already in place", std::string(TARGET), std::nullopt, in_place},
      {"already in place, numbered", std::string(TARGET) + " 7", std::nullopt, in_place},
  };
  world.write_file(R"(C:\Games\data\handling.cfg)", "cfg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.link_to) {
      ASSERT_TRUE(fs::create_dir_all(fs::parent(c.folder)));
      ASSERT_TRUE(fs::create_symlink(*c.link_to, c.folder));
    }
    use_gta(c.folder);
    const auto games_before = snapshot_names(R"(C:\Games)");
    EXPECT_EQ(call("relocate_gta"), err(std::string(c.answer)));
    EXPECT_EQ(snapshot_names(R"(C:\Games)"), games_before);
    EXPECT_EQ(saved_gta(), c.folder);
    EXPECT_TRUE(exists(c.folder + R"(\gta_sa.exe)"));
  }
  EXPECT_EQ(log_text().find("[ui-error]"), std::string::npos) << log_text();
}

// A GTA folder that is one of the player's own folders holds the player's files too: a move
// would take them all along (and the profile would take AppData with the settings). Each is
// refused before anything is touched, with the advice to move the game files by hand.
TEST_F(RelocateOneDrive, ThePlayersOwnFolderIsNeverMovedWhole) {
  constexpr std::string_view own_folder =
      "GTA 폴더가 문서, 바탕화면 같은 사용자 폴더 자체라서 통째로 옮길 수 없습니다. 게임 파일만 C:\\Games\\GTA San "
      "Andreas 같은 새 폴더에 직접 옮긴 뒤 \"폴더 바꾸기\" 로 고르세요.";
  world.set_env("OneDrive", std::string(R"(C:\Users\gamer\OneDrive)"));
  set_facts(world, {{"known_folders",
                     {{"documents", R"(C:\Users\gamer\Documents)"},
                      {"desktop", "C:\\Users\\gamer\\OneDrive\\바탕 화면"},
                      {"downloads", R"(C:\Data\Downloads)"},
                      {"profile", R"(C:\Profiles\gamer)"}}}});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Documents", R"(C:\Users\gamer\Documents)"},
      {"the profile", R"(C:\Users\gamer)"},
      {"the profile as the shell has it", R"(C:\Profiles\gamer)"},
      {"Desktop in the profile", R"(C:\Users\gamer\Desktop\)"},
      {"Downloads in the profile", R"(c:/users/gamer/downloads)"},
      {"Downloads elsewhere", R"(C:\Data\Downloads)"},
      {"Desktop kept by OneDrive", "C:\\Users\\gamer\\OneDrive\\바탕 화면"},
      {"Documents in OneDrive", R"(C:\Users\gamer\OneDrive\Documents)"},
  };
  for (const auto& [what, folder] : cases) {
    SCOPED_TRACE(what);
    use_gta(folder);
    world.write_file(folder + R"(\letter.txt)", "the player's own");
    EXPECT_EQ(call("relocate_gta"), err(std::string(own_folder)));
    EXPECT_EQ(world.read_file(folder + R"(\letter.txt)"), "the player's own");
    EXPECT_TRUE(exists(folder + R"(\gta_sa.exe)"));
    EXPECT_FALSE(exists(R"(C:\Games)"));
    EXPECT_EQ(saved_gta(), folder);
  }
  // A folder inside one of them is the game's own and still moves.
  use_gta(R"(C:\Users\gamer\Documents\GTA)");
  EXPECT_EQ(call("relocate_gta"),
            ok(json_text("GTA 폴더를 C:\\Games\\GTA San Andreas 로 옮겼습니다. 이제 이 폴더로 실행합니다.")));
}

// Moved by a rename, then neither saved nor put back: the answer tells where the game is
// now, its drive path included, and the next start saves that folder.
TEST_F(RelocateTwoDrives, MovedButNeitherSavedNorPutBackTheAnswerSaysWhere) {
  // Every name on C: is taken, so the folder goes to its own drive.
  for (int i = 1; i <= 99; ++i) {
    const std::string name = i == 1 ? std::string(TARGET) : std::string(TARGET) + " " + std::to_string(i);
    ASSERT_TRUE(fs::create_dir_all(name));
  }
  const std::string moved = R"(D:\Games\GTA San Andreas)";
  fs::inject_fault(fs::FaultOp::Write, R"(C:\Users\gamer\AppData\Roaming\RUVO Launcher\state.json)",
                   os::win::kAccessDenied, -1);
  fs::inject_fault(fs::FaultOp::RenameFrom, moved, os::win::kSharingViolation, -1);
  const Answer answer = call("relocate_gta");
  fs::clear_faults();
  EXPECT_EQ(answer, err("GTA 폴더를 D:\\Games\\GTA San Andreas 로 옮겼지만 설정에 저장하지 못했습니다. \"폴더 바꾸기\" 로 "
                        "이 폴더를 골라 주세요."));
  EXPECT_FALSE(exists(source));
  EXPECT_EQ(world.read_file(moved + R"(\models\gta3.img)"), std::string(300'000, 'm'));
  EXPECT_EQ(saved_gta(), source);

  commands::finish_interrupted_move();
  EXPECT_EQ(saved_gta(), moved);
  EXPECT_FALSE(exists(*commands::move_record_path()));
}

// A GTA folder that is itself a link: a rename would move the link and leave the game's
// files where they are, and moving what it leads to would move a folder the player never
// chose. It is refused, naming the link and the folder it leads to.
TEST_F(RelocateTwoDrives, AGtaFolderThatIsALinkIsRefusedByName) {
  const std::string real = R"(D:\Real GTA)";
  const std::string link = R"(C:\Users\gamer\Desktop\GTA)";
  world.write_file(real + R"(\models\gta3.img)", "img");
  ASSERT_TRUE(fs::create_dir_all(fs::parent(link)));
  ASSERT_TRUE(fs::create_symlink(real, link));
  for (const std::string& chosen : {link, link + "\\"}) {
    SCOPED_TRACE(chosen);
    use_gta(chosen);
    EXPECT_EQ(call("relocate_gta"),
              err("GTA 폴더(C:\\Users\\gamer\\Desktop\\GTA)는 D:\\Real GTA 폴더로 이어진 바로가기 연결 폴더라서 옮길 수 "
                  "없습니다. 이어진 실제 폴더를 \"폴더 바꾸기\" 로 고른 뒤 다시 눌러 주세요."));
    EXPECT_TRUE(fs::symlink_metadata(link)->is_reparse_point);
    EXPECT_EQ(world.read_file(link + R"(\models\gta3.img)"), "img");
    EXPECT_FALSE(exists(TARGET));
    EXPECT_EQ(saved_gta(), chosen);
  }
  EXPECT_FALSE(exists(*commands::move_record_path()));
}

TEST_F(RelocateTwoDrives, AcrossDrivesCopiesWithProgressAndKeepsTheSource) {
  const Answer answer = call("relocate_gta");
  EXPECT_EQ(answer, ok(json_text("GTA 폴더를 C:\\Games\\GTA San Andreas 에 복사했고 이제 이 폴더로 실행합니다. 원래 "
                                 "폴더(D:\\Games\\GTA)는 그대로 있으니 확인 후 지워도 됩니다.")));
  const std::uint64_t total = 300'000 + 70'000 + std::string("MZ stand-in").size();
  std::lock_guard hold(events->mutex_);
  ASSERT_GE(events->events.size(), 2u);
  for (const auto& [name, payload] : events->events) EXPECT_EQ(name, "relocate://progress");
  EXPECT_EQ(json::parse(events->events.front().second), (json{{"done", 0}, {"total", total}}));
  EXPECT_EQ(json::parse(events->events.back().second), (json{{"done", total}, {"total", total}}));
  EXPECT_EQ(world.read_file(source + R"(\models\gta3.img)"), std::string(300'000, 'm'));
  EXPECT_EQ(world.read_file(std::string(TARGET) + R"(\models\gta3.img)"), std::string(300'000, 'm'));
  EXPECT_FALSE(exists(std::string(TARGET) + ".part"));
  EXPECT_EQ(saved_gta(), std::string(TARGET));
}

// Something in the way of a target name that the existence test does not see (a link that
// leads nowhere, a file named Games): the name is passed over instead of failing the move
// with the same target at every try.
TEST_F(RelocateTwoDrives, ANameBlockedByALinkOrAFileIsPassedOver) {
  ASSERT_TRUE(fs::create_dir_all(R"(C:\Games)"));
  ASSERT_TRUE(fs::create_symlink(R"(C:\Nowhere)", std::string(TARGET)));
  EXPECT_EQ(call("relocate_gta"), ok(json_text("GTA 폴더를 C:\\Games\\GTA San Andreas 2 에 복사했고 이제 이 폴더로 "
                                               "실행합니다. 원래 폴더(D:\\Games\\GTA)는 그대로 있으니 확인 후 지워도 "
                                               "됩니다.")));
  EXPECT_TRUE(fs::symlink_metadata(std::string(TARGET))->is_reparse_point);

  // A file where the folder of every name would be: the game's own drive takes it.
  use_gta(source);
  ASSERT_TRUE(fs::remove_dir_all(R"(C:\Games)"));
  world.write_file(R"(C:\Games)", "a file");
  EXPECT_EQ(call("relocate_gta"),
            ok(json_text("GTA 폴더를 D:\\Games\\GTA San Andreas 로 옮겼습니다. 이제 이 폴더로 실행합니다.")));
  EXPECT_EQ(world.read_file(R"(C:\Games)"), "a file");
}

// The player's text of a failed move: the fault in the move's own words (a full disk is
// the target's drive; a failure of no known kind is no download), one period between
// the sentences.
TEST_F(RelocateTwoDrives, AFailedMoveSaysWhatFailedInTheMovesWords) {
  const std::string copy = std::string(TARGET) + R"(.part\models\gta3.img)";
  struct Case {
    fs::FaultOp op;
    std::string path;
    std::int32_t code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {fs::FaultOp::Write, copy, os::win::kDiskFull,
       "디스크 공간이 부족합니다. C: 드라이브의 공간을 비운 뒤 다시 시도하세요"},
      {fs::FaultOp::Write, copy, os::win::kGenFailure,
       "파일을 옮기는 중 문제가 생겼습니다. 다시 시도하세요. 계속되면 설정의 로그 보내기를 눌러 주세요"},
      {fs::FaultOp::Read, source + R"(\models\gta3.img)", os::win::kSharingViolation,
       "파일을 바꾸지 못했습니다. 게임을 완전히 끈 뒤 다시 시도하세요. 계속되면 설정에서 로그 보내기를 눌러 주세요"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    fs::inject_fault(c.op, c.path, c.code, -1);
    const Answer answer = call("relocate_gta");
    fs::clear_faults();
    EXPECT_EQ(answer, err("GTA 폴더를 옮기지 못했습니다: " + c.message +
                          ". 원래 폴더는 그대로이며 계속 그 폴더로 실행합니다."));
    EXPECT_FALSE(exists(TARGET));
    EXPECT_EQ(saved_gta(), source);
  }
}

TEST_F(RelocateTwoDrives, AnUnreadableFileFailsTheMoveAndKeepsEverything) {
  ASSERT_TRUE(ctx.plan.set(install::InstallPlan{}));
  fs::inject_fault(fs::FaultOp::Read, source + R"(\models\gta3.img)", os::win::kSharingViolation, -1);
  const Answer answer = call("relocate_gta");
  fs::clear_faults();
  ASSERT_FALSE(answer.ok);
  EXPECT_TRUE(answer.text.starts_with("GTA 폴더를 옮기지 못했습니다: ")) << answer;
  EXPECT_TRUE(answer.text.ends_with(". 원래 폴더는 그대로이며 계속 그 폴더로 실행합니다.")) << answer;
  EXPECT_EQ(world.read_file(source + R"(\models\gta3.img)"), std::string(300'000, 'm'));
  EXPECT_FALSE(exists(TARGET));
  EXPECT_FALSE(exists(std::string(TARGET) + ".part"));
  EXPECT_EQ(saved_gta(), source);
  EXPECT_TRUE(ctx.plan.get()->has_value());
  EXPECT_NE(log_text().find("relocate: failed after "), std::string::npos);
}

}  // namespace
}  // namespace ruvo::test
