// The GTA folder and the player's name through the dispatcher.
#include <gtest/gtest.h>

#include <fstream>

#include "main_screen_fixture.h"
#include "os/fs.h"

namespace ruvo::test {
namespace {

constexpr const char* NO_EXE = "이 폴더에 gta_sa.exe가 없습니다. gta_sa.exe 가 들어 있는 폴더를 고르세요.";
constexpr const char* NOT_WRITABLE =
    "이 폴더에 쓸 수 없습니다. 쓰기 가능한 폴더(예 C:\\Games\\GTA San Andreas)로 옮기거나 접속기를 관리자 권한으로 "
    "실행하세요.";
constexpr const char* RULE = "닉네임은 영문, 숫자, _ [ ] . $ @ = ( ) 로 3~24자입니다.";

class FolderTest : public MainScreenTest {
 protected:
  void SetUp() override {
    MainScreenTest::SetUp();
    ASSERT_TRUE(ctx.plan.set(install::InstallPlan{install::PlanItem::remove("old.txt")}));
  }
  ~FolderTest() override { os::fs::clear_faults(); }
  bool plan_present() { return ctx.plan.get()->has_value(); }
  void answer_dialog(const nlohmann::json& answer) { set_facts(world, {{"folder_dialog", {{"answer", answer}}}}); }
};

TEST_F(FolderTest, ClosedDialogAndRefusedFoldersKeepSettingsAndPlan) {
  make_gta(R"(C:\Games\Old)");
  world.write_file(R"(C:\Games\Dir\gta_sa.exe\inside.txt)", "a folder named like the game");
  make_gta(R"(C:\Games\Locked)", 100, false);
  os::fs::inject_fault(os::fs::FaultOp::Any, R"(C:\Games\Locked\RUVO\.write-probe)", 5, -1);

  struct Case {
    nlohmann::json answer;
    Answer expected;
  };
  const Case cases[] = {
      {nullptr, err("cancelled")},
      {R"(C:\Games\Empty)", err(NO_EXE)},
      {R"(C:\Games\Dir)", err(NO_EXE)},
      {R"(C:\Games\Locked)", err(NOT_WRITABLE)},
  };
  for (const Case& c : cases) {
    answer_dialog(c.answer);
    EXPECT_EQ(call("choose_gta_dir"), c.expected) << c.answer;
    EXPECT_EQ(state_file()["gta_dir"], R"(C:\Games\Old)");
    EXPECT_TRUE(plan_present());
  }
  EXPECT_NE(log_text().find("choose gta dir: write probe failed: "), std::string::npos) << log_text();
  EXPECT_EQ(call("use_gta_dir", {{"path", R"(C:\Games\Dir)"}}), err(NO_EXE));
  EXPECT_TRUE(plan_present());
}

TEST_F(FolderTest, ChosenFolderIsSavedAsGivenAndThePlanCleared) {
  make_gta(R"(C:\Games\GTA)", 100, false);
  answer_dialog(R"(C:\Games\GTA)");
  EXPECT_EQ(call("choose_gta_dir"), ok(R"("C:\\Games\\GTA")"));
  EXPECT_EQ(state_file()["gta_dir"], R"(C:\Games\GTA)");
  EXPECT_FALSE(plan_present());
  EXPECT_TRUE(os::fs::is_dir(R"(C:\Games\GTA\RUVO)"));
  EXPECT_FALSE(os::fs::exists(R"(C:\Games\GTA\RUVO\.write-probe)"));
  std::ifstream titles(world.root() + "/folder_dialog.log");
  std::string title;
  std::getline(titles, title);
  EXPECT_EQ(title, "GTA San Andreas 폴더");

  // The same folder again, with a trailing separator, is saved unchanged and still clears.
  ASSERT_TRUE(ctx.plan.set(install::InstallPlan{}));
  EXPECT_EQ(call("use_gta_dir", {{"path", R"(C:\Games\GTA\)"}}), ok(R"("C:\\Games\\GTA\\")"));
  EXPECT_EQ(state_file()["gta_dir"], R"(C:\Games\GTA\)");
  EXPECT_FALSE(plan_present());
  const Answer missing = call("use_gta_dir");
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.text.starts_with("invalid args `path` for command `use_gta_dir`")) << missing.text;
}

// Windows opens a path of the game's (gta_sa.exe, samp.dll, the launch's own files below
// the folder) only within its path limit: a folder too long for them is refused before
// anything is saved. The stand-in's limit is Windows' own unless the world names one.
TEST_F(FolderTest, AFolderTooLongForTheGamesPathsIsRefused) {
  constexpr const char* TOO_LONG =
      "GTA 폴더 경로가 너무 깁니다. GTA 폴더를 C:\\Games\\GTA San Andreas 처럼 짧은 경로로 옮긴 뒤 다시 고르세요.";
  make_gta(R"(C:\Games\Old)");
  // A folder below "C:\Games\" of `length` characters in all, its names at most 51 long.
  const auto folder = [](std::size_t length, const std::string& unit = "a") {
    std::string out = R"(C:\Games\)";
    std::size_t left = length - 9;
    for (; left > 51; left -= 51) {
      for (int i = 0; i < 50; ++i) out += unit;
      out += '\\';
    }
    for (; left > 0; --left) out += unit;
    return out;
  };
  struct Case {
    std::optional<int> limit;  // the world's path limit; none: Windows' 259
    std::string folder;
    bool accepted;
  };
  const Case cases[] = {
      {std::nullopt, folder(209), true},  // 50 characters left for the longest name below it
      {std::nullopt, folder(210), false},
      {std::nullopt, folder(293), false},
      // Characters (UTF-16 units), not bytes: Korean names take three bytes a character.
      {std::nullopt, folder(209, "\xEA\xB0\x80"), true},
      {std::nullopt, folder(210, "\xEA\xB0\x80"), false},
      // The world's own limit: 23 characters and the longest name fit in 73, 24 do not.
      {73, R"(C:\Games\GTA San Andrea)", true},
      {73, R"(C:\Games\GTA San Andreas)", false},
      {73, R"(C:\Games\GTA San Andrea\)", true},  // a closing separator adds nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    set_facts(world, {{"max_path", c.limit ? nlohmann::json(*c.limit) : nlohmann::json(nullptr)}});
    make_gta(c.folder, 100, false);
    if (c.accepted) {
      EXPECT_EQ(call("use_gta_dir", {{"path", c.folder}}), ok(nlohmann::json(c.folder).dump()));
      EXPECT_EQ(state_file()["gta_dir"], c.folder);
      world.write_file(STATE_JSON, nlohmann::json{{"gta_dir", R"(C:\Games\Old)"}}.dump());
    } else {
      EXPECT_EQ(call("use_gta_dir", {{"path", c.folder}}), err(TOO_LONG));
      EXPECT_EQ(state_file()["gta_dir"], R"(C:\Games\Old)");
      EXPECT_FALSE(os::fs::exists(c.folder + R"(\RUVO)"));
    }
  }
}

TEST_F(FolderTest, NoCandidatesOnAnEmptyPc) { EXPECT_EQ(call("find_gta_candidates"), ok("[]")); }

TEST_F(FolderTest, NicknameRule) {
  world.write_file(STATE_JSON, R"({"name":"Before"})");
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"ab", false},
      {"abc", true},
      {std::string(24, 'a'), true},
      {std::string(25, 'a'), false},
      {"김민수", false},
      {"Kim Minsu", false},
      {"", false},
      {"a_[].$@=()9", true},
      {"Kim#Minsu", false},
  };
  for (const Case& c : cases) {
    const Answer got = call("set_name", {{"name", c.name}});
    if (c.valid) {
      EXPECT_EQ(got, ok("null")) << c.name;
      EXPECT_EQ(state_file()["name"], c.name);
    } else {
      EXPECT_EQ(got, err(RULE)) << c.name;
      EXPECT_NE(state_file()["name"], c.name);
    }
  }
}

TEST_F(FolderTest, ScreenSettingsWriteConfigFirstAndRefuseOtherFrameLimits) {
  const std::string cfg = std::string(USER_FILES) + R"(\SAMP\sa-mp.cfg)";
  const std::string config = std::string(USER_FILES) + R"(\RUVO\cef\config.json)";
  // A missing sa-mp.cfg is created with the defaults before its limit is set.
  EXPECT_EQ(call("set_screen", {{"fullscreen", false}, {"fpsLimit", 30}}), ok("null"));
  EXPECT_NE(world.read_file(cfg).find("fpslimit=30"), std::string::npos) << world.read_file(cfg);
  const std::string before = world.read_file(cfg);

  // The player sees the message's own prefix; the raw text goes to the log.
  EXPECT_EQ(call("set_screen", {{"fullscreen", true}, {"fpsLimit", 45}}), err("설정을 저장하지 못했습니다."));
  EXPECT_NE(log_text().find("[ui-error] 설정을 저장하지 못했습니다: fps must be 30 or 60"), std::string::npos)
      << log_text();
  EXPECT_EQ(nlohmann::json::parse(world.read_file(config))["fullscreen"], true);
  EXPECT_EQ(world.read_file(cfg), before);

  EXPECT_FALSE(call("set_screen", {{"fullscreen", true}, {"fpsLimit", 59.5}}).ok);
  EXPECT_EQ(world.read_file(cfg), before);
}

// The client's settings file is kept when it cannot be read; the player is told why.
TEST_F(FolderTest, ScreenSettingsSayWhyAConfigIsKeptAndReadOneSavedByNotepad) {
  const std::string cfg = std::string(USER_FILES) + R"(\SAMP\sa-mp.cfg)";
  const std::string config = std::string(USER_FILES) + R"(\RUVO\cef\config.json)";
  const std::string cut_off = R"({"fullscreen": true, "volu)";
  world.write_file(config, cut_off);
  EXPECT_EQ(call("set_screen", {{"fullscreen", false}, {"fpsLimit", 30}}),
            err("설정을 저장하지 못했습니다: 화면 설정 파일(config.json)을 읽을 수 없어 그대로 두었습니다 (JSON "
                "형식이 아니거나 중간에 잘린 파일). 파일을 바로잡거나 지운 뒤 다시 해 주세요."));
  EXPECT_EQ(world.read_file(config), cut_off);

  const std::string bom = "\xEF\xBB\xBF";
  world.write_file(config, bom + R"({"fullscreen": true, "volume": 7})");
  world.write_file(cfg, bom + "fpslimit=30\r\npagesize=10\r\n");
  EXPECT_EQ(call("set_screen", {{"fullscreen", false}, {"fpsLimit", 60}}), ok("null"));
  EXPECT_EQ(nlohmann::json::parse(world.read_file(config)),
            (nlohmann::json{{"fullscreen", false}, {"volume", 7}}));
  EXPECT_EQ(world.read_file(cfg), bom + "fpslimit=60\r\npagesize=10\r\n");
}

TEST_F(FolderTest, ServerStatus) {
  EXPECT_EQ(without_rtt(call("server_status").text), R"({"online":true,"hostname":"한글","rtt_ms":0})");
  game.set_silent(true);
  EXPECT_EQ(call("server_status"), ok(R"({"online":false,"hostname":"","rtt_ms":0})"));
}

}  // namespace
}  // namespace ruvo::test
