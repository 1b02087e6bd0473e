// get_state through the dispatcher: the exact answer for a fresh world, a chosen folder,
// a running game, and the VirtualStore copy-back that never replaces a file.
#include <gtest/gtest.h>

#include "main_screen_fixture.h"
#include "os/process.h"

namespace ruvo::test {
namespace {

// Prepares a world through the state file, the client's files, system facts, a running program or
// the plan in `ctx`, then checks what `get_state` reports. Three tests compare the whole answer as
// text, so key order and every default count, with the round trip set to 0; the others look at
// single keys. The call does more than read: it creates `sa-mp.cfg` and copies files back from
// VirtualStore, so some tests check the disk and the log afterwards.
const std::string FRESH =
    R"({"gta_dir":null,"name":"","manifest_version":null,"needs_update":false,)"
    R"("status":{"online":true,"hostname":"한글","rtt_ms":0},"app_version":"0.1.32","autostart":true,)"
    R"("hd_textures":false,"gta_exe_ok":null,"screen":{"fullscreen":false,"fps_limit":60},"crash_always":false,)"
    R"("safe_level":0,"gfx_skipped":false,"cef_hint":false,"security_block":false,"onedrive":false,)"
    R"("launcher_outdated":false,"d3d9":"","directx_ok":false,"notices":[],"perf_reverted":false,)"
    R"("relocate":null,"virtualstore":null})";

TEST_F(MainScreenTest, FreshWorldReportsEveryKeyAndPreparesTheSampFolder) {
  const Answer got = call("get_state");
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(without_rtt(got.text), FRESH);
  // One `get_state` sends the game server a single query.
  EXPECT_EQ(game.received().size(), 1u);
  // The settings file did not exist before, so the call itself has created it.
  EXPECT_FALSE(world.read_file(std::string(USER_FILES) + R"(\SAMP\sa-mp.cfg)").empty());
  // Controlled Folder Access is logged once per change of state, not per call.
  ASSERT_TRUE(call("get_state").ok);
  const std::string log = log_text();
  const auto first = log.find("controlled folder access: off gta_folder_protected=false");
  EXPECT_NE(first, std::string::npos) << log;
  // The second search starts one character past the first hit and uses the shorter prefix, so a
  // repeated line would be found even if it reported another state.
  EXPECT_EQ(log.find("controlled folder access:", first + 1), std::string::npos) << log;
}

TEST_F(MainScreenTest, SilentServerAndMissingUserFilesFolder) {
  // A server that does not answer is no error: the command succeeds and reports it as offline with
  // an empty name.
  game.set_silent(true);
  const Answer offline = call("get_state");
  ASSERT_TRUE(offline.ok) << offline.text;
  EXPECT_NE(offline.text.find(R"("status":{"online":false,"hostname":"","rtt_ms":0})"), std::string::npos);

  // Both the known folders and USERPROFILE are taken away, since either could lead to the user
  // files folder. Without that folder the whole command fails instead of leaving a key empty.
  set_facts(world, {{"known_folders", nullptr}});
  world.set_env("USERPROFILE", std::nullopt);
  EXPECT_EQ(call("get_state"), err("GTA 사용자 폴더를 찾을 수 없습니다."));
}

TEST_F(MainScreenTest, ChosenFolderWithItsClientFiles) {
  const std::string gta = R"(C:\Games\GTA San Andreas)";
  // Leaves `gta_sa.exe` at the fixture's default size, for which `gta_exe_ok` is true.
  make_gta(gta);
  // Must follow `make_gta`, which writes a state file holding nothing but `gta_dir`; this one
  // replaces it with the player's other settings.
  world.write_file(STATE_JSON, nlohmann::json{{"gta_dir", gta},
                                              {"name", "Kim_Minsu"},
                                              {"manifest_version", 12},
                                              {"autostart", false},
                                              {"crash_always", true},
                                              {"perf_reverted", true}}
                                   .dump());
  // The two settings files each supply one half of `screen`: fullscreen from `config.json` and the
  // limit of 30 from `sa-mp.cfg`. Both differ from the defaults in FRESH, false and 60, so a file
  // that was not read would show.
  world.write_file(std::string(USER_FILES) + R"(\RUVO\cef\config.json)", R"({"fullscreen":true})");
  world.write_file(std::string(USER_FILES) + R"(\SAMP\sa-mp.cfg)", "fpslimit=30\r\n");
  // Supplies the `safe_level` of 1 in the answer.
  world.write_file(gta + R"(\RUVO\logs\boot_state.json)",
                   R"({"stage":"cef_init","early_crashes":2,"safe_level":1})");
  world.write_file(gta + R"(\RUVO\config\patches.json)",
                   R"({"patches":{"gfx.hd_textures":{"enabled":true}}})");
  // The marker is empty, yet `gfx_skipped` is true: its presence is enough.
  world.write_file(gta + R"(\RUVO\config\gfx_water_skips)", "");
  // The DXVK library names itself in UTF-16 ("D\0X\0V\0K\0") and in lower case ASCII.
  world.write_file(gta + R"(\d3d9.dll)", std::string("....D\0X\0V\0K\0....", 16));

  const Answer got = call("get_state");
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(without_rtt(got.text),
            R"({"gta_dir":"C:\\Games\\GTA San Andreas","name":"Kim_Minsu","manifest_version":12,)"
            R"("needs_update":false,"status":{"online":true,"hostname":"한글","rtt_ms":0},)"
            R"("app_version":"0.1.32","autostart":false,"hd_textures":true,"gta_exe_ok":true,)"
            R"("screen":{"fullscreen":true,"fps_limit":30},"crash_always":true,"safe_level":1,)"
            R"("gfx_skipped":true,"cef_hint":true,"security_block":false,"onedrive":false,)"
            R"("launcher_outdated":false,"d3d9":"dxvk","directx_ok":false,"notices":[],)"
            R"("perf_reverted":true,"relocate":null,"virtualstore":null})");
  // The write test left nothing behind.
  for (const auto& entry : std::filesystem::directory_iterator(world.native(gta))) {
    EXPECT_EQ(entry.path().filename().string().find(".ruvo_write_test_"), std::string::npos);
  }
}

TEST_F(MainScreenTest, RunningGameAndRiskyPlaces) {
  const std::string gta = R"(C:\Users\p\OneDrive\GTA)";
  install_program(world, "standin_sleeper", gta + R"(\gta_sa.exe)");
  world.write_file(STATE_JSON, nlohmann::json{{"gta_dir", gta}}.dump());
  os::process::StartInfo info;
  info.application = gta + R"(\gta_sa.exe)";
  info.command_line = "\"" + info.application + "\"";
  auto running = os::process::start(info);
  ASSERT_TRUE(running.has_value()) << running.error().text();
  // Created as soon as the start is known to have worked: a failing ASSERT below returns from the
  // test, and the destructor still runs.
  KillOnExit kill(running->pid());

  const Answer got = call("get_state");
  ASSERT_TRUE(got.ok) << got.text;
  // A running game does not stop the command from answering. The OneDrive path shows twice, as
  // `onedrive` and as the reason in `relocate`.
  EXPECT_EQ(without_rtt(got.text),
            R"({"gta_dir":"C:\\Users\\p\\OneDrive\\GTA","name":"","manifest_version":null,"needs_update":false,)"
            R"("status":{"online":true,"hostname":"한글","rtt_ms":0},"app_version":"0.1.32","autostart":true,)"
            R"("hd_textures":false,"gta_exe_ok":false,"screen":{"fullscreen":false,"fps_limit":60},)"
            R"("crash_always":false,"safe_level":0,"gfx_skipped":false,"cef_hint":false,"security_block":false,)"
            R"("onedrive":true,"launcher_outdated":false,"d3d9":"","directx_ok":false,"notices":[],)"
            R"("perf_reverted":false,"relocate":"GTA 폴더가 OneDrive 안에 있습니다. 동기화가 게임 파일을 잠그거나 지워 튕길 수 있습니다.",)"
            R"("virtualstore":null})");
}

TEST_F(MainScreenTest, ElevatedLauncherPutsItsNoticeFirst) {
  make_gta(R"(C:\Users\p\Desktop\GTA)");
  // Describes a launcher running elevated; 0x3000 is Windows' high integrity level.
  set_facts(world, {{"token", {{"elevated", true}, {"integrity_rid", 0x3000}}}, {"shell", nullptr}});
  const Answer got = call("get_state");
  ASSERT_TRUE(got.ok) << got.text;
  const auto json = nlohmann::json::parse(got.text);
  // Stops the test on an empty list, because reading element 0 of an empty const JSON array is
  // undefined.
  ASSERT_FALSE(json["notices"].empty());
  EXPECT_TRUE(json["notices"][0].get<std::string>().starts_with("접속기가 관리자 권한으로 실행 중입니다."));
  // The notice does not displace the advice about the place: a folder inside the Desktop still
  // fills `relocate`.
  EXPECT_EQ(json["relocate"],
            "GTA 폴더가 바탕화면이나 문서 폴더 안에 있습니다. 동기화, 백신 검사, 랜섬웨어 방지 기능이 게임 파일을 잡아 "
            "멈추거나 튕길 수 있습니다.");
}

// A GTA folder that is the player's Documents or Desktop itself gets no offer to move it
// (the move would take the player's own files along) but the advice to move the game files
// by hand; a folder inside them gets the offer.
TEST_F(MainScreenTest, ThePlayersOwnFolderGetsAdviceInsteadOfTheMove) {
  const std::string advice =
      "GTA 폴더가 문서, 바탕화면 같은 사용자 폴더 자체라서 통째로 옮길 수 없습니다. 게임 파일만 C:\\Games\\GTA San "
      "Andreas 같은 새 폴더에 직접 옮긴 뒤 \"폴더 바꾸기\" 로 고르세요.";
  const std::string user_folder =
      "GTA 폴더가 바탕화면이나 문서 폴더 안에 있습니다. 동기화, 백신 검사, 랜섬웨어 방지 기능이 게임 파일을 잡아 "
      "멈추거나 튕길 수 있습니다.";
  for (const std::string& folder : {std::string(test::DOCUMENTS), std::string(test::DESKTOP)}) {
    SCOPED_TRACE(folder);
    // Rewrites the state file, so each round judges the folder just made.
    make_gta(folder);
    const Answer got = call("get_state");
    ASSERT_TRUE(got.ok) << got.text;
    const auto json = nlohmann::json::parse(got.text);
    EXPECT_EQ(json["relocate"], nullptr) << got.text;
    // Compares the whole array, so the advice must be the one notice given.
    EXPECT_EQ(json["notices"], nlohmann::json::array({advice}));
  }
  // One level below the Desktop the result turns round: `relocate` is filled and the notices are
  // empty. The `gta_sa.exe` left on the Desktop by the loop makes no difference, as the state file
  // now names the subfolder.
  make_gta(std::string(test::DESKTOP) + R"(\GTA)");
  const Answer inside = call("get_state");
  ASSERT_TRUE(inside.ok) << inside.text;
  const auto json = nlohmann::json::parse(inside.text);
  EXPECT_EQ(json["relocate"], user_folder);
  EXPECT_EQ(json["notices"], nlohmann::json::array());
}

TEST_F(MainScreenTest, VirtualStoreMirrorIsCopiedButNeverOverwrites) {
  const std::string gta = R"(C:\Games\GTA)";
  // VirtualStore repeats the path without its drive, so `C:\Games\GTA` is mirrored at
  // `VirtualStore\Games\GTA` below the player's local folder.
  const std::string mirror = std::string(LOCAL) + R"(\VirtualStore\Games\GTA)";
  make_gta(gta);
  // Covers both outcomes: `SAMP.ide` is missing from the GTA folder and is copied, while
  // `samp.saa` exists in both places and keeps its installed content. The differing texts show
  // which copy survived.
  world.write_file(mirror + R"(\SAMP\SAMP.ide)", "ide from the mirror");
  world.write_file(mirror + R"(\samp.saa)", "stale mirror copy");
  world.write_file(gta + R"(\samp.saa)", "just installed");

  const Answer got = call("get_state");
  ASSERT_TRUE(got.ok) << got.text;
  // Null even though the mirror's `samp.saa` was not copied: a file kept in the GTA folder is not
  // reported as a problem.
  EXPECT_NE(got.text.find(R"("virtualstore":null)"), std::string::npos) << got.text;
  EXPECT_EQ(world.read_file(gta + R"(\SAMP\SAMP.ide)"), "ide from the mirror");
  EXPECT_EQ(world.read_file(gta + R"(\samp.saa)"), "just installed");
  EXPECT_NE(log_text().find("[guard] copied from VirtualStore into the GTA folder: ["), std::string::npos)
      << log_text();
}

TEST_F(MainScreenTest, LauncherOutdatedFlagIsReported) {
  // The flag belongs to the process and not to `ctx`, so it outlives this test; the fixture's
  // SetUp lowers it before the next one.
  commands::note_launcher_too_old("upload refused: launcher_too_old");
  EXPECT_NE(call("get_state").text.find(R"("launcher_outdated":true)"), std::string::npos);
}

TEST_F(MainScreenTest, NeedsUpdateFollowsThePlanInCtx) {
  // The dispatcher holds this same `ctx`, so a plan set here is what the command sees. One item to
  // remove already counts as an update, while a plan with no items gives false, as having no plan
  // does in FRESH.
  ASSERT_TRUE(ctx.plan.set(install::InstallPlan{install::PlanItem::remove("a.txt")}));
  EXPECT_NE(call("get_state").text.find(R"("needs_update":true)"), std::string::npos);
  ASSERT_TRUE(ctx.plan.set(install::InstallPlan{}));
  EXPECT_NE(call("get_state").text.find(R"("needs_update":false)"), std::string::npos);
}

}  // namespace
}  // namespace ruvo::test
