// relocate_gta through the dispatcher, with one or two drives of the world.
#include <gtest/gtest.h>

#include <unistd.h>

#include "game/game.h"
#include "install/plan.h"
#include "os/process.h"
#include "repair_fixture.h"

namespace ruvo::test {
namespace {

using nlohmann::json;
namespace fs = os::fs;

constexpr std::string_view TARGET = R"(C:\Games\GTA San Andreas)";

class RelocateOneDrive : public RepairWorld {};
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
