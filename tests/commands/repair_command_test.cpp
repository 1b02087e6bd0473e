// The repair tools without downloads, through the dispatcher: foreign mods, the safe-mode
// and compatibility resets, HD textures, the VirtualStore repair and the cache clearing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>

#include "foreign/foreign.h"
#include "hash/hash.h"
#include "manifest/manifest.h"
#include "util/util.h"
#include "game/game.h"
#include "os/process.h"
#include "os/registry.h"
#include "repair_fixture.h"

namespace ruvo::test {
namespace {

using nlohmann::json;
namespace fs = os::fs;
namespace reg = os::registry;

// The fixture for the VirtualStore repair spells this path again without its drive letter, below
// the VirtualStore folder. Changing one without the other leaves the repair with no mirror to
// find.
constexpr std::string_view REPAIR_GTA = R"(C:\Games\GTA)";

class RepairCommands : public RepairWorld {
 protected:
  // Takes a path relative to the GTA folder, without a leading backslash, because the separator is
  // added here.
  std::string gta(std::string_view rel) const {
    return std::string(REPAIR_GTA) + "\\" + std::string(rel);
  }
};

TEST_F(RepairCommands, EveryGtaFolderCommandRefusesWithoutOne) {
  // A saved folder that lost its gta_sa.exe counts as none.
  world.write_file(gta("readme.txt"), "x");
  // Writing readme.txt has already created the folder, so the saved path exists and only
  // gta_sa.exe is missing from it.
  commands::Saved saved;
  saved.gta_dir = std::string(REPAIR_GTA);
  ASSERT_TRUE(commands::save_state(saved));
  // Each call carries the arguments its command needs. A missing argument would be answered before
  // the folder is looked at, and the folder message would never appear.
  const std::vector<std::pair<std::string, json>> calls = {
      {"relocate_gta", json::object()},        {"foreign_scan", json::object()},
      {"foreign_move", {{"paths", {"a.asi"}}}}, {"clear_compat", json::object()},
      {"reset_safe_mode", json::object()},     {"fix_virtualstore", json::object()},
      {"set_dxvk", {{"on", true}}},            {"set_hd_textures", {{"on", true}}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(call(name, args), err("GTA 폴더를 먼저 고르세요.")) << name;
  // There is still no usable folder at this point, yet the answer is about the argument: the
  // arguments are checked first.
  EXPECT_EQ(call("foreign_move", json::object()).text, "invalid args `paths` for command `foreign_move`: command foreign_move missing required key paths");
}

TEST_F(RepairCommands, ForeignModsMoveOnlyScannedPathsUnderTheScannedSpelling) {
  use_gta(std::string(REPAIR_GTA));
  world.write_file(gta("Extra.asi"), "asi 1");
  world.write_file(gta("blocked.asi"), "asi 2");
  world.write_file(gta("CLEO.asi"), "cleo");
  // The expected order is by byte value, so the capitals of CLEO.asi and Extra.asi come before the
  // lower-case blocked.asi. The game's own gta_sa.exe is in the folder but not in the list.
  EXPECT_EQ(call("foreign_scan"),
            ok(R"([{"path":"CLEO.asi","kind":"script_mod","blocked":true},)"
               R"({"path":"Extra.asi","kind":"asi","blocked":true},)"
               R"({"path":"blocked.asi","kind":"asi","blocked":true}])"));

  // The destination of blocked.asi exists in every folder the move could be stamped with.
  // The move's own clock: std::time reads the coarse one, a tick behind it at times.
  const auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                  std::chrono::system_clock::now().time_since_epoch())
                                                  .count());
  // The command picks its stamp when it runs, which can be later than the clock read above. Five
  // folders, now to now + 4, keep the destination taken if the call comes a few seconds late.
  for (std::uint64_t s = now; s < now + 5; ++s) {
    world.write_file(gta("RUVO_disabled\\" + foreign::stamp_folder_name(s) + "\\blocked.asi"), "earlier");
  }
  // One request for each outcome: a listed file in another letter case, a listed file whose
  // destination is taken, a real file the scan does not list, and an empty path. The answer must
  // use the scan's spelling, Extra.asi, and not the one sent here.
  const Answer moved = call("foreign_move", {{"paths", {"extra.ASI", "blocked.asi", "gta_sa.exe", ""}}});
  ASSERT_TRUE(moved.ok) << moved;
  const json result = json::parse(moved.text);
  EXPECT_EQ(result["moved"], json({"Extra.asi"}));
  // Comparing the dumped text also pins the order of the skipped pairs, which is the order of the
  // request.
  EXPECT_EQ(result["skipped"].dump(), R"([["blocked.asi","대상이 이미 있습니다"],["gta_sa.exe","목록에 없는 파일입니다"],)"
                                     R"(["","목록에 없는 파일입니다"]])");
  const std::string folder = result["folder"].get<std::string>();
  ASSERT_TRUE(folder.starts_with("RUVO_disabled\\")) << folder;
  EXPECT_EQ(world.read_file(gta(folder + "\\Extra.asi")), "asi 1");
  EXPECT_FALSE(exists(gta("Extra.asi")));
  EXPECT_EQ(world.read_file(gta("blocked.asi")), "asi 2");
  EXPECT_EQ(world.read_file(gta("gta_sa.exe")), "MZ stand-in");

  // Nothing moved: no folder.
  EXPECT_EQ(call("foreign_move", {{"paths", {"Extra.asi"}}}),
            ok(R"({"moved":[],"skipped":[["Extra.asi","목록에 없는 파일입니다"]],"folder":null})"));
}

TEST_F(RepairCommands, ForeignScanJudgesDinput8ByTheStoredManifest) {
  use_gta(std::string(REPAIR_GTA));
  world.write_file(gta("dinput8.dll"), "someone's loader");
  // Stores a manifest with one dinput8 entry of the given digest, or clears the stored manifest
  // when there is none, and then scans. The entry's path is spelled in another letter case than
  // the file on disk, so the lookup must ignore case to find it.
  const auto scan_with = [&](std::optional<std::string> digest) {
    std::optional<manifest::Manifest> stored;
    if (digest) {
      manifest::Entry entry;
      entry.path = "DInput8.DLL";
      entry.sha256 = *digest;
      stored.emplace().files.push_back(entry);
    }
    EXPECT_TRUE(ctx.manifest.set(stored));
    return call("foreign_scan");
  };
  // Without a verified manifest in this run the loader is never listed.
  EXPECT_EQ(scan_with(std::nullopt), ok("[]"));
  // A digest of the right length that does not match the file: the loader is now listed as a
  // proxy, though not as blocked.
  EXPECT_EQ(scan_with(std::string(64, 'a')), ok(R"([{"path":"dinput8.dll","kind":"proxy","blocked":false}])"));
  // The right digest in upper case. The file counts as the manifest's own only if digests are
  // compared without regard to case.
  EXPECT_EQ(scan_with(ruvo::util::ascii_uppercase(hash::sha256_hex(std::string("someone's loader")))), ok("[]"));
}

TEST_F(RepairCommands, SafeModeResetIsRefusedWhileTheGameRunsAndCompatClearIsNot) {
  use_gta(std::string(REPAIR_GTA));
  world.write_file(gta(R"(RUVO\config\gfx_dx9_skips)"), "3");
  const std::string boot = R"({"early_crashes":4,"probation":2,"safe_level":2,"stage":"menu"})";
  world.write_file(gta(R"(RUVO\logs\boot_state.json)"), boot);

  // Puts a program that keeps running in place of the fixture's gta_sa.exe, so that the check for
  // a running game sees a real process with that name.
  install_program(world, "standin_sleeper", gta("gta_sa.exe"));
  auto game = os::process::start({gta("gta_sa.exe"), "gta_sa.exe", "", std::nullopt});
  ASSERT_TRUE(game);
  {
    // Tied to the inner block: the process is killed when the block ends, also when an assertion
    // returns early. The wait after the block depends on this.
    KillOnExit kill(game->pid());
    // A started process need not be visible to the check at once. Without this wait the refusal
    // below could be missed by chance.
    ASSERT_TRUE(wait_until([] { return game::is_gta_running(); }, std::chrono::seconds(10)));
    EXPECT_EQ(call("reset_safe_mode"), err("게임을 끈 뒤 다시 누르세요"));
    EXPECT_EQ(world.read_file(gta(R"(RUVO\config\gfx_dx9_skips)")), "3");
    EXPECT_EQ(world.read_file(gta(R"(RUVO\logs\boot_state.json)")), boot);
    EXPECT_EQ(call("clear_compat"), ok("null"));
  }
  ASSERT_TRUE(wait_until([] { return !game::is_gta_running(); }, std::chrono::seconds(10)));
  // The one guard file is gfx_dx9_skips, which is deleted. The boot state is rewritten instead:
  // its three counters go to 0 and the stage member stays as it was.
  EXPECT_EQ(call("reset_safe_mode"), ok(R"({"files":1,"boot":true})"));
  EXPECT_FALSE(exists(gta(R"(RUVO\config\gfx_dx9_skips)")));
  EXPECT_EQ(json::parse(world.read_file(gta(R"(RUVO\logs\boot_state.json)"))),
            json::parse(R"({"early_crashes":0,"probation":0,"safe_level":0,"stage":"menu"})"));
  // A repeat finds no guard file but still rewrites the boot state, so it reports 0 files and boot
  // true, and is no error.
  EXPECT_EQ(call("reset_safe_mode"), ok(R"({"files":0,"boot":true})"));
  EXPECT_NE(log_text().find("safe mode reset: 1 guard files, boot_state true"), std::string::npos);
}

// The page tells the player the next start is a normal one only when the boot state was
// rewritten; a reset that could not rewrite it answers an error the page shows.
TEST_F(RepairCommands, SafeModeResetThatCouldNotRewriteTheBootStateIsAnError) {
  use_gta(std::string(REPAIR_GTA));
  const std::string boot_file = gta(R"(RUVO\logs\boot_state.json)");
  // The brackets are balanced, so this is well-formed JSON: 100 arrays inside one object. It is
  // refused for its depth alone, which the reason in the answer must say.
  const std::string deep = R"({"safe_level":2,"x":)" + std::string(100, '[') + std::string(100, ']') + "}";
  world.write_file(boot_file, deep);
  EXPECT_EQ(call("reset_safe_mode"),
            err("초기화하지 못했습니다: 안전 모드 기록 파일(boot_state.json)을 읽을 수 없어 그대로 두었습니다 (너무 "
                "깊이 겹친 JSON). 파일을 바로잡거나 지운 뒤 다시 해 주세요."));
  EXPECT_EQ(world.read_file(boot_file), deep);
  // The line that reports a finished reset must not be logged when the reset was refused.
  EXPECT_EQ(log_text().find("safe mode reset:"), std::string::npos) << log_text();

  // A byte-order mark in front does not make the file unreadable. The two counters missing from
  // this document are added as 0, and no stage member is invented.
  world.write_file(boot_file, "\xEF\xBB\xBF" R"({"safe_level":2})");
  EXPECT_EQ(call("reset_safe_mode"), ok(R"({"files":0,"boot":true})"));
  EXPECT_EQ(json::parse(world.read_file(boot_file)),
            json::parse(R"({"early_crashes":0,"probation":0,"safe_level":0})"));
}

TEST_F(RepairCommands, CompatClearGoesThroughTheElevatedStandInWithQuotesInThePath) {
  // PowerShell takes U+2019 as a single quote as well, so either character could end a quoted path
  // in the script early. The hex escape before GTA ends only because G is no hex digit; a folder
  // name starting with A to F there would be read as part of it.
  const std::string folder = "C:\\Games\\It's \xE2\x80\x99GTA";  // ' and U+2019
  use_gta(folder);
  use_standin_powershell(world);
  const std::string exe = folder + "\\gta_sa.exe";
  // The entry is set under the local machine hive, which an ordinary process cannot change on
  // Windows, so clearing it has to go through the elevated script.
  ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, reg::View::Wow64_64, game::COMPAT_LAYERS_KEY, exe,
                             reg::Value::sz("~ RUNASADMIN HIGHDPIAWARE")));
  ASSERT_TRUE(game::harmful_compat_summary(exe));

  EXPECT_EQ(call("clear_compat"), ok("null"));
  EXPECT_EQ(game::harmful_compat_summary(exe), std::nullopt);
  auto left = reg::get_value(reg::Hive::LocalMachine, reg::View::Wow64_64, game::COMPAT_LAYERS_KEY, exe);
  ASSERT_TRUE(left);
  // Only RUNASADMIN is taken out. The leading tilde and the harmless HIGHDPIAWARE flag stay, so
  // the value is edited and not deleted.
  EXPECT_EQ(left->text, "~ HIGHDPIAWARE");
  std::ifstream log(world.root() + "/powershell.log.jsonl");
  std::string line;
  std::vector<json> entries;
  while (std::getline(log, line)) entries.push_back(json::parse(line));
  ASSERT_EQ(entries.size(), 1u);
  // Inside a single-quoted PowerShell string a quote is written twice, so the folder's It's must
  // arrive in the script as It''s.
  EXPECT_NE(entries[0]["script"].get<std::string>().find("It''s"), std::string::npos) << entries[0];

  // A declined prompt leaves the entry and is logged before the mapping.
  ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, reg::View::Wow64_64, game::COMPAT_LAYERS_KEY, exe,
                             reg::Value::sz("~ RUNASADMIN")));
  set_facts(world, {{"powershell_exit_code", 1}});
  EXPECT_EQ(call("clear_compat"), err("관리자 권한 확인을 마치지 못했습니다. 다시 눌러 주세요."));
  EXPECT_NE(log_text().find("clear compat failed: 관리자 권한 확인을 마치지 못했습니다. 다시 눌러 주세요."),
            std::string::npos);
}

TEST_F(RepairCommands, HdTexturesWriteTheSortedDocumentAndKeepOtherMembers) {
  use_gta(std::string(REPAIR_GTA));
  const std::string patches = gta(R"(RUVO\config\patches.json)");
  EXPECT_EQ(call("set_hd_textures", {{"on", true}}), ok("null"));
  // With no file there yet, the whole document is created, and its exact text is pinned: sorted
  // keys, two-space indent, version 1 and no newline at the end.
  EXPECT_EQ(world.read_file(patches),
            "{\n  \"patches\": {\n    \"gfx.hd_textures\": {\n      \"enabled\": true\n    }\n  },\n  \"version\": 1\n}");
  const std::string first = world.read_file(patches);
  // Setting the same value again must give the same bytes.
  EXPECT_EQ(call("set_hd_textures", {{"on", true}}), ok("null"));
  EXPECT_EQ(world.read_file(patches), first);

  // Members next to the switch survive: version stays 7, and zeta and x are kept. The switch's own
  // entry is replaced as a whole, so its level member is gone afterwards.
  world.write_file(patches, R"({"version":7,"zeta":{"a":1},"patches":{"gfx.hd_textures":{"enabled":false,"level":2},"x":true}})");
  EXPECT_EQ(call("set_hd_textures", {{"on", true}}), ok("null"));
  EXPECT_EQ(json::parse(world.read_file(patches)),
            json::parse(R"({"patches":{"gfx.hd_textures":{"enabled":true},"x":true},"version":7,"zeta":{"a":1}})"));
  // A patches member that is not an object cannot take the switch, so it is replaced by a new
  // object and the call still succeeds.
  world.write_file(patches, R"({"patches":3})");
  EXPECT_EQ(call("set_hd_textures", {{"on", false}}), ok("null"));
  EXPECT_EQ(json::parse(world.read_file(patches))["patches"], json::parse(R"({"gfx.hd_textures":{"enabled":false}})"));
  // Saved by Notepad: the same document behind a byte-order mark.
  world.write_file(patches, "\xEF\xBB\xBF" R"({"patches":{"x":true}})");
  EXPECT_EQ(call("set_hd_textures", {{"on", true}}), ok("null"));
  // The document had no version and gets none; version 1 is written only when the file is new.
  EXPECT_EQ(json::parse(world.read_file(patches)), json::parse(R"({"patches":{"gfx.hd_textures":{"enabled":true},"x":true}})"));
  // What cannot be read as the client's settings is the player's to mend: the answer, as
  // the page shows it, says so.
  for (const auto& [broken, why] : {std::pair<std::string, std::string>{"[1,2]", "설정 목록이 아닌 JSON"},
                                    {R"({"patches":{"x":tr)", "JSON 형식이 아니거나 중간에 잘린 파일"}}) {
    world.write_file(patches, broken);
    EXPECT_EQ(call("set_hd_textures", {{"on", false}}),
              err("HD 텍스처 설정 파일(patches.json)을 읽을 수 없어 그대로 두었습니다 (" + why +
                  "). 파일을 바로잡거나 지운 뒤 다시 해 주세요."));
    // The refused file must keep its bytes, since the answer tells the player it was left as it
    // was.
    EXPECT_EQ(world.read_file(patches), broken);
  }
}

TEST_F(RepairCommands, HdTexturesTellAFileThatCannotBeReadFromOneThatCannotBeSaved) {
  use_gta(std::string(REPAIR_GTA));
  const std::string patches = gta(R"(RUVO\config\patches.json)");
  const std::string unreadable =
      "HD 텍스처 설정 파일(patches.json)을 읽지 못했습니다 (게임을 끄고 다시 해 주세요).";
  const std::string unsaved =
      R"t(파일 저장 실패. 게임과 GTA 관련 프로그램을 끄고 다시 시도하세요. 계속되면 GTA 폴더를 C:\Games 로 옮기세요.)t";
  struct Case {
    fs::FaultOp op;
    std::int32_t code;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {fs::FaultOp::Open, os::win::kSharingViolation, unreadable},  // the running game holds it
      {fs::FaultOp::Read, os::win::kAccessDenied, unreadable},
      {fs::FaultOp::Write, os::win::kAccessDenied, unsaved},
  };
  // The space after each colon makes this text differ from what the command writes, so even a
  // rewrite with the same content would fail the comparison below.
  const std::string original = R"({"patches": {"mine": 1}})";
  for (const Case& c : cases) {
    world.write_file(patches, original);
    // Saving goes through patches.json.tmp, so the write fault is set on that name, while the open
    // and read faults are set on the file itself.
    fs::inject_fault(c.op, c.op == fs::FaultOp::Write ? patches + ".tmp" : patches, c.code, -1);
    EXPECT_EQ(call("set_hd_textures", {{"on", true}}), err(c.answer)) << static_cast<int>(c.op);
    // Cleared in each round, or the fault of one case would still be active in the next and could
    // decide its answer.
    fs::clear_faults();
    EXPECT_EQ(world.read_file(patches), original);
  }
}

class VirtualStoreRepair : public RepairCommands {
 protected:
  const std::string mirror = R"(C:\Users\gamer\AppData\Local\VirtualStore\Games\GTA)";
  const std::string backups = R"(C:\Users\gamer\AppData\Local\RUVO\virtualstore-backup)";
  void SetUp() override {
    RepairCommands::SetUp();
    use_gta(std::string(REPAIR_GTA));
    world.write_file(gta(R"(data\main.scm)"), "gta's own");
    world.write_file(mirror + R"(\SAMP\SAMP.img)", "samp img");
    world.write_file(mirror + R"(\data\main.scm)", "shadow");
  }
  // Returns the names in no fixed order, so callers must not take a position for an age. The check
  // for the folder comes first because directory_iterator throws when the folder does not exist,
  // which is the case before the first backup.
  std::vector<std::string> backup_names() {
    std::vector<std::string> names;
    if (!exists(backups)) return names;
    for (const auto& e : std::filesystem::directory_iterator(world.native(backups))) names.push_back(e.path().filename());
    return names;
  }
};

TEST_F(VirtualStoreRepair, CopiesWhatOnlyTheMirrorHoldsAndKeepsTheMirrorAsABackup) {
  // The counts follow from the fixture: 2 files in the mirror, of which only SAMP.img is missing
  // from the GTA folder.
  EXPECT_EQ(call("fix_virtualstore"),
            ok(json_text("가상 저장소 파일 2개를 정리했습니다. GTA 폴더에 없던 1개는 GTA 폴더로 복사했고, 원래 사본은 "
                         "지우지 않고 따로 보관했습니다.")));
  EXPECT_EQ(world.read_file(gta(R"(SAMP\SAMP.img)")), "samp img");
  EXPECT_EQ(world.read_file(gta(R"(data\main.scm)")), "gta's own");
  EXPECT_FALSE(exists(mirror));
  const auto names = backup_names();
  ASSERT_EQ(names.size(), 1u);
  // A second that is free: the name has no suffix.
  EXPECT_EQ(names[0].find_first_not_of("0123456789"), std::string::npos) << names[0];
  // The mirror's differing main.scm was not copied, so the backup is the one place where its bytes
  // survive.
  EXPECT_EQ(world.read_file(backups + "\\" + names[0] + R"(\data\main.scm)"), "shadow");
  EXPECT_NE(log_text().find("[virtualstore] fix: 2 files, 1 missing in the GTA folder"), std::string::npos);
  // The log names the folder through %USERPROFILE% and so leaves the user's name out of it.
  EXPECT_NE(log_text().find(R"([virtualstore] moved the copy to %USERPROFILE%\AppData\Local\RUVO\virtualstore-backup\)" + names[0]),
            std::string::npos)
      << log_text();
  // No write probe is left behind, and a second repair has nothing to clean.
  EXPECT_FALSE(exists(gta(".ruvo_write_test_" + std::to_string(::getpid()))));
  EXPECT_EQ(call("fix_virtualstore"), err("가상 저장소에 GTA 파일이 없습니다. 정리할 것이 없습니다."));
}

TEST_F(VirtualStoreRepair, RepairsInTheSameSecondKeepEveryEarlierBackup) {
  // Every second the repairs can run in already has its backup, as after a repair a moment
  // ago: each new one takes the next free suffix and leaves the earlier backups as they are.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  for (auto second = now - 1; second <= now + 120; ++second) {
    world.write_file(backups + "\\" + std::to_string(second) + R"(\earlier.txt)",
                     std::to_string(second));
  }
  // Takes the name of the first suffix for one second, and with a file instead of a folder. A
  // repair stamped with that second must go on to -2; a check that looks only for folders would
  // collide here.
  world.write_file(backups + "\\" + std::to_string(now) + "-1", "a file under the first suffix");
  const std::size_t before = backup_names().size();

  std::vector<std::string> taken;
  for (int run = 0; run < 2; ++run) {
    // The first repair moves the fixture's files away with the mirror, so this write also creates
    // the mirror again for the second. The run number tells the two backups apart, as both hold a
    // run.txt.
    world.write_file(mirror + R"(\run.txt)", std::to_string(run));
    EXPECT_TRUE(call("fix_virtualstore").ok) << run << "\n" << log_text();
    EXPECT_FALSE(exists(mirror)) << run;
    for (const std::string& name : backup_names()) {
      if (exists(backups + "\\" + name + R"(\run.txt)") &&
          world.read_file(backups + "\\" + name + R"(\run.txt)") == std::to_string(run)) {
        taken.push_back(name);
      }
    }
    ASSERT_EQ(taken.size(), static_cast<std::size_t>(run + 1)) << run;
    // The name must be the second, a hyphen and a suffix that starts at 1 and has no leading zero.
    // A bare second would mean that an earlier backup was reused.
    EXPECT_TRUE(std::regex_match(taken.back(), std::regex(R"(\d+-[1-9]\d*)"))) << taken.back();
  }
  EXPECT_NE(taken[0], taken[1]);
  // Each repair added exactly one entry, so neither merged into an earlier backup nor left a spare
  // folder.
  EXPECT_EQ(backup_names().size(), before + 2);
  for (auto second = now - 1; second <= now + 120; ++second) {
    const std::string name = std::to_string(second);
    EXPECT_EQ(world.read_file(backups + "\\" + name + R"(\earlier.txt)"), name);
    EXPECT_FALSE(exists(backups + "\\" + name + R"(\run.txt)")) << name;
  }
  EXPECT_EQ(world.read_file(backups + "\\" + std::to_string(now) + "-1"),
            "a file under the first suffix");
}

TEST_F(VirtualStoreRepair, AnUnwritableFolderGoesThroughTheElevatedCopy) {
  use_standin_powershell(world);
  // The command runs inside this test process, so its probe carries the same process id and the
  // name can be worked out here. The faults hit only this name, and other writes to the folder
  // still work.
  const std::string probe = gta(".ruvo_write_test_" + std::to_string(::getpid()));
  fs::inject_fault(fs::FaultOp::Open, probe, os::win::kAccessDenied, -1);
  fs::inject_fault(fs::FaultOp::Write, probe, os::win::kAccessDenied, -1);

  // Declined: nothing copied, the mirror stays.
  set_facts(world, {{"powershell_exit_code", 1223}});
  EXPECT_FALSE(call("fix_virtualstore").ok);
  EXPECT_TRUE(exists(mirror + R"(\SAMP\SAMP.img)"));
  EXPECT_FALSE(exists(gta(R"(SAMP\SAMP.img)")));
  EXPECT_TRUE(backup_names().empty());

  set_facts(world, {{"powershell_exit_code", nullptr}});
  EXPECT_TRUE(call("fix_virtualstore").ok);
  EXPECT_EQ(world.read_file(gta(R"(SAMP\SAMP.img)")), "samp img");
  // The elevated copy keeps the same rule as the plain one: a file the GTA folder already has is
  // not overwritten.
  EXPECT_EQ(world.read_file(gta(R"(data\main.scm)")), "gta's own");
  EXPECT_FALSE(exists(mirror));
}

// The listing stops at its limit (the message counts what was listed), but the whole mirror
// moves. Shown at a limit of 3 set by the test build's hook: one file past it is enough.
TEST_F(VirtualStoreRepair, TheListingStopsAtItsLimitButTheWholeMirrorMoves) {
  world.set_env("RUVO_TEST_VIRTUALSTORE_LISTING_LIMIT", "3");
  // With the two files of the fixture, 4 files; all present in the GTA folder (the bulk
  // through a link to the same folder), so nothing is copied.
  world.write_file(mirror + R"(\bulk\f0)", "");
  world.write_file(mirror + R"(\bulk\f1)", "");
  // The target comes first: the GTA folder's bulk is a link to the mirror's bulk, so f0 and f1 are
  // found in both places.
  ASSERT_TRUE(fs::create_symlink(mirror + R"(\bulk)", gta("bulk")));
  world.write_file(gta(R"(SAMP\SAMP.img)"), "present");

  EXPECT_EQ(call("fix_virtualstore"),
            ok(json_text("가상 저장소 파일 3개를 정리했습니다. GTA 폴더에 없던 0개는 GTA 폴더로 복사했고, 원래 "
                         "사본은 지우지 않고 따로 보관했습니다.")));
  EXPECT_NE(log_text().find("[virtualstore] fix: 3 files, 0 missing in the GTA folder"), std::string::npos);
  const auto names = backup_names();
  ASSERT_EQ(names.size(), 1u);
  // All four files must be in the backup, including the one the listing left out. This holds
  // because the mirror is moved as a folder and not file by file from the list.
  for (const char* rel : {R"(bulk\f0)", R"(bulk\f1)", R"(SAMP\SAMP.img)", R"(data\main.scm)"})
    EXPECT_TRUE(exists(backups + "\\" + names[0] + "\\" + rel)) << rel;
}

// The repair's own limit: a mirror of 100,001 files is listed as 100,000. The same code
// runs under the sanitizers at the small limit above; the hundred thousand files, run
// once, take the dev build's file system about ten seconds.
TEST_F(VirtualStoreRepair, TheListingStopsAtOneHundredThousand) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the limit's number is checked in the dev build";
#endif
  const std::string bulk = world.native(mirror + R"(\bulk)");
  std::filesystem::create_directories(bulk);
  // Creates f0 to f100000, which with the fixture's two files makes more than the limit. Each
  // stream is a temporary that closes at once, so the files do not use up the open handles.
  for (int i = 0; i < 100'001; ++i) std::ofstream(bulk + "/f" + std::to_string(i));
  ASSERT_TRUE(fs::create_symlink(mirror + R"(\bulk)", gta("bulk")));
  // Without this file SAMP.img could count as missing, and the expected 0 copied files would not
  // hold.
  world.write_file(gta(R"(SAMP\SAMP.img)"), "present");

  EXPECT_EQ(call("fix_virtualstore"),
            ok(json_text("가상 저장소 파일 100000개를 정리했습니다. GTA 폴더에 없던 0개는 GTA 폴더로 복사했고, 원래 "
                         "사본은 지우지 않고 따로 보관했습니다.")));
  const auto names = backup_names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(exists(backups + "\\" + names[0] + R"(\bulk\f100000)"));
}

TEST_F(RepairCommands, VirtualStoreRefusalsBeforeAnythingMoves) {
  use_gta(std::string(REPAIR_GTA));
  // Without LOCALAPPDATA the mirror cannot be located at all, which has its own message. With the
  // variable back, the second call can look and finds no mirror, because this fixture creates
  // none.
  world.set_env("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(call("fix_virtualstore"), err("LOCALAPPDATA 폴더를 찾지 못했습니다."));
  world.set_env("LOCALAPPDATA", std::string(R"(C:\Users\gamer\AppData\Local)"));
  EXPECT_EQ(call("fix_virtualstore"), err("가상 저장소에 GTA 파일이 없습니다. 정리할 것이 없습니다."));
}

// Names the two base folders that can hold a browser cache: the game's user files folder and the
// local application data folder. The tests fill them separately, so that each base's share of the
// count can be told.
class CacheClearing : public RepairCommands {
 protected:
  const std::string user_files = R"(C:\Users\gamer\Documents\GTA San Andreas User Files)";
  const std::string local = R"(C:\Users\gamer\AppData\Local)";
};

TEST_F(CacheClearing, CountsWhatBothBasesLose) {
  world.write_file(user_files + R"(\RUVO\cef\cef_cache\a)", "1");
  world.write_file(user_files + R"(\RUVO\cef\cef_cache\b)", "2");
  world.write_file(user_files + R"(\RUVO\cef\cache\c)", "3");
  world.write_file(local + R"(\RUVO\cef\cache\d)", "4");
  world.write_file(local + R"(\RUVO\cef\debug.log)", "kept");
  // The count is 2 from cef_cache and 1 from cache in the user files folder, plus 1 from the local
  // cache. debug.log lies beside the cache folder, not in it, so it is neither counted nor
  // deleted.
  EXPECT_EQ(call("clear_cef_cache"), ok("4"));
  EXPECT_FALSE(exists(user_files + R"(\RUVO\cef\cef_cache\a)"));
  EXPECT_FALSE(exists(local + R"(\RUVO\cef\cache\d)"));
  EXPECT_EQ(world.read_file(local + R"(\RUVO\cef\debug.log)"), "kept");
  EXPECT_EQ(call("clear_cef_cache"), ok("0"));

  // Entries directly in the cache folders count, a folder with its content as one.
  world.write_file(user_files + R"(\RUVO\cef\cef_cache\x\y)", "1");
  world.write_file(user_files + R"(\RUVO\cef\cache\z)", "1");
  world.write_file(local + R"(\RUVO\cef\cache\d)", "4");
  world.set_env("LOCALAPPDATA", std::nullopt);
  // The folder x counts as one whatever it holds, and z is the second. Without LOCALAPPDATA the
  // local base is skipped without an error, so its file d is not counted and stays.
  EXPECT_EQ(call("clear_cef_cache"), ok("2"));
  EXPECT_TRUE(exists(local + R"(\RUVO\cef\cache\d)"));
}

TEST_F(CacheClearing, NeverFollowsALinkAndNeedsTheUserFilesFolder) {
  world.write_file(user_files + R"(\RUVO\cef\cef_cache\a)", "1");
  world.write_file(R"(C:\precious\keep.txt)", "precious");
  std::filesystem::create_directories(world.native(local + R"(\RUVO\cef)"));
  // The cache folder itself is the link here. Clearing through it would delete the content of
  // C:\precious, so the command has to answer an error instead.
  ASSERT_TRUE(fs::create_symlink(R"(C:\precious)", local + R"(\RUVO\cef\cache)"));
  const Answer answer = call("clear_cef_cache");
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.text.starts_with("캐시를 비우지 못했습니다")) << answer;
  EXPECT_EQ(world.read_file(R"(C:\precious\keep.txt)"), "precious");

  // Without any documents folder there is no user files folder: nothing is cleared, not
  // even the local cache.
  set_facts(world, {{"known_folders", nullptr}});
  world.set_env("USERPROFILE", std::nullopt);
  world.set_env("HOME", std::nullopt);
  // Removes the link, not its target. If it stayed, the next write would go through it into
  // C:\precious.
  fs::remove_file(local + R"(\RUVO\cef\cache)");
  world.write_file(local + R"(\RUVO\cef\cache\d)", "4");
  EXPECT_EQ(call("clear_cef_cache"), err("GTA 사용자 폴더를 찾을 수 없습니다."));
  EXPECT_TRUE(exists(local + R"(\RUVO\cef\cache\d)"));
}

}  // namespace
}  // namespace ruvo::test
