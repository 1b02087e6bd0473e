/*
 * Checks how game files that ended up in the Windows VirtualStore, where writes of unelevated
 * programs to protected folders are redirected, are found and brought back into the GTA folder.
 * The fixture fills both folders in a test world with texts that name their side, so a copied file
 * can be told from one that was there before. A scan sorts the mirror's files into lists, the copy
 * step takes restored entries off the scan, and the problem shown to the player follows from what
 * remains and from whether the game runs unelevated. Tables cover the path mapping and the text
 * forms.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "guard/guard.h"
#include "os/fs.h"
#include "support/standin.h"
#include "support/world_fixture.h"

namespace ruvo {
namespace {

using Names = std::vector<std::string>;

constexpr std::string_view GTA = R"(C:\Program Files (x86)\Rockstar Games\GTA San Andreas)";
constexpr std::string_view LOCAL = R"(C:\Users\p\AppData\Local)";
// LOCAL, then VirtualStore, then GTA without its drive; the three constants have to be changed
// together.
constexpr std::string_view MIRROR = R"(C:\Users\p\AppData\Local\VirtualStore\Program Files (x86)\Rockstar Games\GTA San Andreas)";

// The order matters: tests below pick entries by position, and the last test compares the scan's
// missing list with this one element by element.
const Names REQUIRED = {R"(SAMP\SAMP.ide)",   R"(SAMP\SAMP.img)",   R"(SAMP\SAMP.ipl)",     R"(SAMP\SAMPCOL.img)",
                        R"(SAMP\CUSTOM.ide)", R"(SAMP\custom.img)", R"(SAMP\blanktex.txd)", R"(SAMP\samaps.txd)"};

// The text with each "{}" replaced by the next argument.
std::string fill(std::string text, const Names& args) {
  std::size_t at = 0;
  for (const auto& a : args) {
    at = text.find("{}", at);
    // Surplus arguments are ignored, and surplus placeholders stay in the text.
    if (at == std::string::npos) break;
    text.replace(at, 2, a);
    // Continues behind the inserted text, so a "{}" inside an argument is not filled in turn: "{}
    // {}" with "{}" and "b" gives "{} b".
    at += a.size();
  }
  return text;
}

// Puts exactly one backslash between the parts, so folder must come without a trailing one.
std::string in(std::string_view folder, std::string_view rel) { return std::string(folder) + "\\" + std::string(rel); }

class GuardTest : public test::WorldTest {
 protected:
  void SetUp() override {
    // restore_from_virtualstore is not given the local folder and finds the mirror through this
    // variable; the guard functions called directly take LOCAL as an argument.
    world.set_env("LOCALAPPDATA", std::string(LOCAL));
    // The folder under which log_text() looks for the launcher's log.
    world.set_env("APPDATA", R"(C:\Users\p\AppData\Roaming)");
  }
  void game_has(const Names& rels) {
    for (const auto& r : rels) world.write_file(in(GTA, r), "game " + r);
  }
  void mirror_has(const Names& rels) {
    for (const auto& r : rels) world.write_file(in(MIRROR, r), "mirror " + r);
  }
  // The launcher's and the desktop shell's elevation.
  void elevation(bool launcher, std::optional<bool> shell) {
    // The integrity RID is set to agree with the elevation flag. An empty shell value is written
    // as null, meaning that there is no shell at all.
    nlohmann::json facts = {{"token", {{"elevated", launcher}, {"integrity_rid", launcher ? 0x3000 : 0x2000}}}};
    if (shell) facts["shell"] = {{"pid", 1}, {"elevated", *shell}, {"integrity_rid", *shell ? 0x3000 : 0x2000}};
    else facts["shell"] = nullptr;
    test::set_facts(world, facts);
  }
  std::string log_text() const { return world.read_file(R"(C:\Users\p\AppData\Roaming\RUVO Launcher\launcher.log)"); }
};

TEST(VirtualstoreMirrorPath, Table) {
  const std::string mirror(MIRROR);
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
      {std::string(GTA), std::string(LOCAL), mirror},
      {std::string(GTA), R"(C:\Users\p\AppData\Local\)", mirror},
      {std::string(GTA), "C:/Users/p/AppData/Local//", R"(C:/Users/p/AppData/Local\VirtualStore\Program Files (x86)\Rockstar Games\GTA San Andreas)"},
      {R"(\\?\C:\Program Files (x86)\Rockstar Games\GTA San Andreas\)", std::string(LOCAL), mirror},
      {"C:/Program Files (x86)//Rockstar Games/GTA San Andreas", std::string(LOCAL), mirror},
      {R"(d:\Games\GTA)", std::string(LOCAL), R"(C:\Users\p\AppData\Local\VirtualStore\Games\GTA)"},
      {R"(D:\)", std::string(LOCAL), std::nullopt},
      {"D:", std::string(LOCAL), std::nullopt},
      {R"(\\server\share\GTA)", std::string(LOCAL), std::nullopt},
      {R"(\\?\UNC\server\share\GTA)", std::string(LOCAL), std::nullopt},
      {R"(Games\GTA)", std::string(LOCAL), std::nullopt},
      {R"(1:\Games)", std::string(LOCAL), std::nullopt},
      {std::string(GTA), "", std::nullopt},
      {std::string(GTA), " \t", std::nullopt},
  };
  for (const auto& [folder, base, want] : cases) {
    EXPECT_EQ(guard::virtualstore_mirror_path(folder, base), want) << folder << " | " << base;
  }
}

TEST(IsSampFile, Table) {
  // Case and slash direction do not matter, but the position does: SAMP counts only as the first
  // folder, so data\samp\x is not a match, and SAMPX is a different name.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"(SAMP\SAMP.ide)", true}, {"samp/anything/deep.txt", true}, {R"(Samp\x)", true},
      {R"(RUVO\cache\x.bin)", true}, {"ruvo/bin/libcef.dll", true}, {"SAMP.DLL", true},
      {"d3dx9_25.dll", true}, {"samp-license.txt", true}, {"samp_debug.exe", true},
      {R"(models\gta3.img)", false}, {"sampx.dll", false}, {R"(data\samp\x)", false}, {"SAMPX\\y", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(guard::is_samp_file(path), want) << path;
}

TEST_F(GuardTest, ListFilesLimitedSortsAndNeverEntersLinks) {
  const std::string root = R"(C:\Mirror)";
  world.write_file(in(root, R"(b\z.txt)"), "1");
  world.write_file(in(root, R"(b\a\deep.txt)"), "1");
  world.write_file(in(root, "B.txt"), "1");
  world.write_file(in(root, "a.txt"), "1");
  ASSERT_TRUE(os::fs::create_dir_all(in(root, "empty")).has_value());
  world.write_file(R"(C:\Outside\secret\s1.txt)", "1");
  world.write_file(R"(C:\Outside\s2.txt)", "1");
  // The link leads to a folder with files of its own, which must not show up in the listing.
  ASSERT_TRUE(os::fs::create_symlink(R"(C:\Outside)", in(root, "link")).has_value());
  ASSERT_TRUE(os::fs::create_symlink(R"(C:\Outside\s2.txt)", in(root, R"(b\filelink)")).has_value());

  // Links are listed as entries themselves and the empty folder adds nothing. The order is by
  // bytes, which puts B.txt before a.txt.
  EXPECT_EQ(guard::list_files_limited(root, 100),
            (Names{"B.txt", "a.txt", R"(b\a\deep.txt)", R"(b\filelink)", R"(b\z.txt)", "link"}));
  const auto limited = guard::list_files_limited(root, 2);
  // Only the count and the order are checked, because which two files are met first depends on how
  // the folder is read.
  EXPECT_EQ(limited.size(), 2u);
  EXPECT_TRUE(std::is_sorted(limited.begin(), limited.end()));
  EXPECT_TRUE(guard::list_files_limited(R"(C:\NoSuchFolder)", 10).empty());
}

TEST_F(GuardTest, ListFilesLimitedLeavesOutOnlyTheEntryThatCannotBeRead) {
  const std::string root = R"(C:\Mirror)";
  for (const char* rel : {"a.txt", "b.txt", R"(sub\c.txt)", R"(sub\d.txt)"})
    world.write_file(in(root, rel), "1");
  os::fs::inject_fault(os::fs::FaultOp::ListEntry, in(root, "b.txt"), os::win::kAccessDenied,
                       -1);
  os::fs::inject_fault(os::fs::FaultOp::ListEntry, in(root, R"(sub\c.txt)"),
                       os::win::kAccessDenied, -1);
  // The unreadable entry in the root stops neither its siblings nor the walk into sub, and the one
  // in sub costs only itself.
  EXPECT_EQ(guard::list_files_limited(root, 100), (Names{"a.txt", R"(sub\d.txt)"}));
  os::fs::clear_faults();
}

TEST_F(GuardTest, ClassifyAndCopyBackRestoreSampFilesOnly) {
  Names present = REQUIRED;
  present.erase(present.begin());  // SAMP\SAMP.ide only in the mirror
  game_has(present);
  mirror_has({R"(SAMP\SAMP.ide)", R"(SAMP\SAMP.img)", "samp.dll", R"(ruvo\bin\cef.dll)", R"(ruvo\ui\index.html)",
              "mymod.asi", R"(models\gta3.img)"});
  // The keys are in lower case because is_own folds the path before the lookup; a key with
  // capitals would never match.
  const std::set<std::string> own = {R"(ruvo\ui\index.html)", "samp.dll"};
  const auto is_own = [&](std::string_view rel) {
    std::string key(rel);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes outside ASCII can have as plain char.
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return own.contains(key) || key.starts_with("ruvo\\bin\\");
  };

  auto scan = guard::scan_samp_files(GTA, LOCAL, is_own);
  EXPECT_EQ(scan.mirror, std::optional<std::string>(MIRROR));
  // Counts every file in the mirror, including SAMP.img, which the GTA folder has as well.
  EXPECT_EQ(scan.shadows, 7u);
  // SAMP.ide is absent from the GTA folder but not missing, since the mirror can supply it.
  EXPECT_TRUE(scan.missing.empty());
  // Files that exist only in the mirror are split by is_own: these three are not the launcher's
  // own, and the three own ones go to ours_missing instead.
  EXPECT_EQ(scan.only_virtualstore, (Names{R"(SAMP\SAMP.ide)", R"(models\gta3.img)", "mymod.asi"}));
  EXPECT_EQ(scan.ours_missing, (Names{R"(ruvo\bin\cef.dll)", R"(ruvo\ui\index.html)", "samp.dll"}));
  EXPECT_EQ(scan.guarded_shadows, (Names{R"(ruvo\bin\cef.dll)", "samp.dll"}));

  // A file that appeared in the GTA folder meanwhile is kept and stays listed.
  world.write_file(in(GTA, "mymod.asi"), "player's own");
  // The scan is changed by this call: copied entries leave only_virtualstore, so what is still
  // listed afterwards is what could not be restored.
  const auto copied = guard::copy_back_from_virtualstore(GTA, MIRROR, scan);
  EXPECT_EQ(copied, (Names{R"(SAMP\SAMP.ide)", R"(models\gta3.img)"}));
  EXPECT_EQ(scan.only_virtualstore, Names{"mymod.asi"});
  EXPECT_EQ(world.read_file(in(GTA, R"(SAMP\SAMP.ide)")), "mirror SAMP\\SAMP.ide");
  EXPECT_EQ(world.read_file(in(GTA, "mymod.asi")), "player's own");
  // Own files are never copied back.
  for (const auto& rel : scan.ours_missing) EXPECT_FALSE(os::fs::exists(in(GTA, rel))) << rel;
}

TEST_F(GuardTest, RestoreMissingFileNeverWritesThroughALink) {
  world.write_file(in(MIRROR, "x.txt"), "mirror");
  ASSERT_TRUE(os::fs::create_dir_all(std::string(GTA)).has_value());
  // The link's target does not exist, so a check that follows links would take x.txt for missing
  // and write through the link.
  ASSERT_TRUE(os::fs::create_symlink(R"(C:\Elsewhere\target.txt)", in(GTA, "x.txt")).has_value());
  Names restored;
  // True means that the file stays on the list of those not restored; false means that it was
  // copied, and only then is its name added to restored.
  EXPECT_TRUE(guard::restore_missing_file(GTA, MIRROR, "x.txt", restored));
  EXPECT_TRUE(restored.empty());
  EXPECT_FALSE(os::fs::exists(R"(C:\Elsewhere\target.txt)"));

  // A linked folder on the way: the copy would land outside the GTA folder.
  world.write_file(in(MIRROR, R"(SAMP\SAMP.ide)"), "mirror ide");
  ASSERT_TRUE(os::fs::create_dir_all(R"(C:\Elsewhere\samp)").has_value());
  ASSERT_TRUE(os::fs::create_symlink(R"(C:\Elsewhere\samp)", in(GTA, "SAMP")).has_value());
  EXPECT_TRUE(guard::restore_missing_file(GTA, MIRROR, R"(SAMP\SAMP.ide)", restored));
  EXPECT_TRUE(restored.empty());
  // The folder behind the link must still be empty; the return value alone would not show a stray
  // copy.
  EXPECT_TRUE(os::fs::read_dir(R"(C:\Elsewhere\samp)")->empty());

  world.write_file(in(MIRROR, R"(new\dir\y.txt)"), "mirror y");
  // Neither new nor new\dir exists in the GTA folder, so the restore has to create both on the
  // way.
  EXPECT_FALSE(guard::restore_missing_file(GTA, MIRROR, R"(new\dir\y.txt)", restored));
  EXPECT_EQ(restored, Names{R"(new\dir\y.txt)"});
  EXPECT_EQ(world.read_file(in(GTA, R"(new\dir\y.txt)")), "mirror y");

  // A source that cannot be read: kept, and nothing is left at the target.
  EXPECT_TRUE(guard::restore_missing_file(GTA, MIRROR, "absent.txt", restored));
  EXPECT_FALSE(os::fs::exists(in(GTA, "absent.txt")));
  // The count is still one, from y.txt, so the failed attempt added no name.
  EXPECT_EQ(restored.size(), 1u);
}

TEST_F(GuardTest, MissingRequiredFilesAndTheProblemCodes) {
  // SAMP.ide nowhere; SAMP.img only in the mirror, spelled in another case; SAMP.ipl only in the mirror.
  game_has(Names(REQUIRED.begin() + 3, REQUIRED.end()));
  // samp\samp.IMG has to satisfy the required SAMP\SAMP.img, since Windows file names do not
  // depend on case.
  mirror_has({R"(samp\samp.IMG)", REQUIRED[2]});
  elevation(true, true);

  // The last argument asks for the summary line in the log, which is checked at the end of this
  // test.
  auto report = commands::restore_from_virtualstore(GTA, std::nullopt, true);
  EXPECT_EQ(report.scan.missing, Names{R"(SAMP\SAMP.ide)"});
  EXPECT_EQ(report.scan.shadows, 2u);
  EXPECT_TRUE(report.scan.only_virtualstore.empty());  // both copied back
  EXPECT_FALSE(report.game_unelevated);
  EXPECT_EQ(world.read_file(in(GTA, REQUIRED[2])), "mirror SAMP\\SAMP.ipl");
  EXPECT_EQ(world.read_file(in(GTA, R"(samp\samp.IMG)")), "mirror samp\\samp.IMG");
  // Built after the copy step, so the two restored files no longer count and only the one found
  // nowhere is left to report.
  const auto problem = guard::samp_files_problem(report, report.game_unelevated);
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->code, "samp_files_missing");
  EXPECT_EQ(problem->text, fill("SA-MP 파일이 GTA 폴더 SAMP 안에 없습니다 ({}). 백신 격리 내역에서 복원하거나 SA-MP 0.3.DL 을 다시 설치한 뒤 시작하세요.", {R"(SAMP\SAMP.ide)"}));
  // The log scrubs path-like texts, so only the start of each line is compared here.
  const std::string log = log_text();
  EXPECT_NE(log.find("[guard] copied from VirtualStore into the GTA folder: [\""), std::string::npos) << log;
  EXPECT_NE(log.find("[guard] shadows=2 missing=[\""), std::string::npos) << log;
}

TEST_F(GuardTest, VirtualstoreOnlyDependsOnHowTheGameRuns) {
  game_has(REQUIRED);
  mirror_has({"a.asi", "b.asi", "c.asi", "d.asi"});
  // The copies fail: the GTA folder refuses new files.
  for (const char* n : {"a.asi", "b.asi", "c.asi", "d.asi"}) {
    os::fs::inject_fault(os::fs::FaultOp::Open, in(GTA, n), os::win::kAccessDenied, 100);
  }
  struct Case {
    bool launcher;
    std::optional<bool> shell;
    bool unelevated;
  };
  // The game runs unelevated if the launcher does, or if a plain shell can lend its token. An
  // elevated launcher without a shell has no such token, so the game stays elevated.
  for (const Case& c : std::vector<Case>{{false, std::nullopt, true}, {true, false, true}, {true, true, false},
                                         {true, std::nullopt, false}}) {
    elevation(c.launcher, c.shell);
    auto report = commands::restore_from_virtualstore(GTA, std::set<std::string>{}, false);
    EXPECT_EQ(report.game_unelevated, c.unelevated);
    // All four stay listed because the copies fail; the rounds differ only in elevation.
    EXPECT_EQ(report.scan.only_virtualstore, (Names{"a.asi", "b.asi", "c.asi", "d.asi"}));
    const auto problem = guard::samp_files_problem(report, report.game_unelevated);
    // An unelevated game is still shown the VirtualStore copies by Windows, so files that exist
    // only there are no problem for it.
    if (c.unelevated) {
      EXPECT_EQ(report.message, std::nullopt);
      EXPECT_EQ(problem, std::nullopt);
    } else {
      ASSERT_TRUE(problem.has_value());
      EXPECT_EQ(problem->code, "virtualstore_only");
      // The inner fill makes the list of names, three spelled out and one counted, and the result
      // becomes the second argument of the outer text.
      EXPECT_EQ(problem->text, fill("게임에 필요한 파일 {}개가 GTA 폴더에 없고 Windows 가상 저장소(VirtualStore)에만 있습니다 ({}). 이 PC에서는 게임이 관리자 권한으로 켜져서 이 파일을 못 찾고 튕깁니다. \"가상 저장소 정리\"는 이 파일들을 GTA 폴더로 복사합니다 (Windows 관리자 확인 한 번).",
                                    {"4", fill("{} 외 {}개", {"a.asi, b.asi, c.asi", "1"})}));
      EXPECT_EQ(report.message, std::optional<std::string>(problem->text));
    }
  }
  EXPECT_EQ(log_text().find("[guard] shadows="), std::string::npos);  // no summary asked for
}

TEST(JoinNames, Table) {
  EXPECT_EQ(guard::join_names(Names{}), "");
  EXPECT_EQ(guard::join_names(Names{"a"}), "a");
  EXPECT_EQ(guard::join_names(Names{"a", "b", "c"}), "a, b, c");
  // Up to three names are written out in full. From four on, the first three are followed by the
  // number of the rest, so five names give 2.
  const std::string more = "{} 외 {}개";
  EXPECT_EQ(guard::join_names(Names{"a", "b", "c", "d"}), fill(more, {"a, b, c", "1"}));
  EXPECT_EQ(guard::join_names(Names{"a", "b", "c", "d", "e"}), fill(more, {"a, b, c", "2"}));
}

TEST(ScanSummary, ListFormAndSilence) {
  guard::SampFileScan scan;
  // An empty scan gives no summary at all, which keeps the log quiet when there is nothing to
  // tell.
  EXPECT_EQ(guard::scan_summary(scan), std::nullopt);
  scan.shadows = 3;
  scan.only_virtualstore = {R"(SAMP\SAMP.ide)", "a\"b"};
  scan.guarded_shadows = {"samp.dll"};
  // Names are quoted with backslashes and quotes escaped, and empty lists are printed as []. The
  // two raw literals join into one line, so the blank at the end of the first is part of the text.
  EXPECT_EQ(guard::scan_summary(scan),
            std::optional<std::string>(R"([guard] shadows=3 missing=[] only_virtualstore=["SAMP\\SAMP.ide", "a\"b"] )"
                                       R"(ours_missing=[] guarded_shadows=["samp.dll"])"));
}

TEST_F(GuardTest, NoMirrorWithoutLocalAppData) {
  // Without this variable the mirror cannot be located, although its file exists: nothing is
  // counted or copied, and all required files are reported missing.
  world.set_env("LOCALAPPDATA", std::nullopt);
  mirror_has({R"(SAMP\SAMP.ide)"});
  elevation(true, true);
  auto report = commands::restore_from_virtualstore(GTA, std::nullopt, false);
  EXPECT_EQ(report.scan.mirror, std::nullopt);
  EXPECT_EQ(report.scan.shadows, 0u);
  EXPECT_EQ(report.scan.missing, REQUIRED);
  EXPECT_FALSE(os::fs::exists(in(GTA, R"(SAMP\SAMP.ide)")));
}

}  // namespace
}  // namespace ruvo
