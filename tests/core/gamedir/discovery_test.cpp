/*
 * Tests how installed copies of the game are found, from the parsing of single registry strings
 * and Steam files up to a full search. The first tests call pure functions with literal input; the
 * dedupe tests replace the disk with a table of sizes; DiscoveryTest builds a temporary world with
 * drives, registry values and sparse executables. Raw candidates from each source are probed for
 * their executable, merged when they name the same folder and sorted, and a summary line goes to
 * the launcher log. Expected lists are compared in full, so order, spelling and source all matter.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "game/game.h"
#include "game/start_error.h"
#include "gamedir/gamedir.h"
#include "os/registry.h"
#include "os/session.h"
#include "support/world_fixture.h"
#include "util/util.h"

namespace ruvo::gamedir {
// Readable failure output.
void PrintTo(const GtaCandidate& c, std::ostream* os) {
  *os << "{" << c.path << ", " << source_json_text(c.source) << ", " << c.exe_size << ", " << c.us_1_0 << "}";
}
}  // namespace ruvo::gamedir

namespace ruvo {
namespace {

using gamedir::CandidateSource;
using gamedir::GtaCandidate;
using gamedir::RawCandidate;
namespace reg = os::registry;

// A candidate whose gta_sa.exe has exactly this size is marked us_1_0 and sorts first; the JSON
// expected further down shows it as 14383616.
constexpr std::uint64_t US = gamedir::GTA_US_1_0_SIZE;

// The name must contain "San Andreas" with its space, in any letter case, and must not mention
// Multiplayer or SA-MP. "GTA San Andreas SA-MP" meets the first condition and is still refused.
TEST(GtaUninstallName, SanAndreasButNotMultiplayer) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Grand Theft Auto: San Andreas", true},
      {"GTA San Andreas", true},
      {"GTA SAN ANDREAS", true},
      {"Grand Theft Auto San Andreas", true},
      {"San Andreas Multiplayer 0.3.7", false},
      {"GTA San Andreas SA-MP", false},
      {"GTA San Andreas Multiplayer", false},
      {"SA-MP 0.3.7", false},
      {"GTA Vice City", false},
      {"SanAndreas", false},
      {"", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(gamedir::is_gta_uninstall_name(name), expected) << name;
}

// The location is used as a folder once blanks and quotes are trimmed. The icon and the uninstall
// string name a file, so they are cut at the last '\', which also drops arguments such as /SILENT.
// The first source that yields a folder wins.
TEST(UninstallFolder, LocationThenIconThenUninstallString) {
  struct Case {
    std::string location, icon, uninstall;
    std::optional<std::string> folder;
  };
  // In the sixth row the icon C:\gta_sa.exe leads only to a drive root, so the uninstall string is
  // tried and gives C:\Games\GTA. In the third the location is empty once its quotes are gone, so
  // the icon decides.
  const std::vector<Case> cases = {
      {R"(  "D:\Games\GTA"" )", R"(C:\x\y.exe)", "", R"(D:\Games\GTA)"},
      {R"(D:\Games\GTA\)", "", "", R"(D:\Games\GTA\)"},
      {R"( "" )", R"("D:\Games\GTA SA\gta_sa.exe",0)", "", R"(D:\Games\GTA SA)"},
      {"", R"("D:\Games\GTA SA\gta_sa.exe)", "", R"(D:\Games\GTA SA)"},
      {"", R"(D:\Games\GTA SA\gta_sa.exe,0)", "", R"(D:\Games\GTA SA)"},
      {"", R"(C:\gta_sa.exe)", R"(C:\Games\GTA\unins000.exe /SILENT)", R"(C:\Games\GTA)"},
      {"", "", R"(  C:\Games\GTA\unins000.exe /SILENT ,1)", R"(C:\Games\GTA)"},
      // Only '\' separates; a drive root is never offered.
      {"", "C:/Games/GTA/gta_sa.exe", R"(C:\setup.exe)", std::nullopt},
      {"", R"(C:\)", "", std::nullopt},
      {"", R"(\\s\gta_sa.exe)", "", R"(\\s)"},
      {"", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gamedir::uninstall_folder(c.location, c.icon, c.uninstall), c.folder)
        << c.location << " | " << c.icon << " | " << c.uninstall;
  }
}

TEST(SteamLibraries, ParsedAndTurnedIntoGameFolders) {
  // Mixes CRLF and LF line ends with near misses: the key "paths", an empty value, a key without a
  // value and a repeated library. "Path" counts as the key, and each doubled backslash in the file
  // stands for one.
  const std::string vdf =
      "\"libraryfolders\"\r\n{\r\n"
      "\t\"0\"\r\n\t{\r\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\r\n\t}\r\n"
      "\t\t\"Path\"\t\t\"E:\\\\Games\\\\Steam\"\n"
      "\t\t\"paths\"\t\t\"F:\\\\No\"\n"
      "\t\t\"path\"\t\t\"\"\n"
      "\t\t\"path\"\n"
      "\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n"
      "\t\t\"path\"\t\t\"c:\\\\program files (x86)\\\\steam\\\\\"\n";
  // In file order without the repeat. The last entry is the Steam root in another spelling, which
  // the parser keeps because it knows nothing of the root.
  const std::vector<std::string> libraries = {R"(D:\SteamLibrary)", R"(E:\Games\Steam)",
                                              R"(c:\program files (x86)\steam\)"};
  EXPECT_EQ(gamedir::parse_library_folders(vdf), libraries);

  // The root's own library (same key, other spelling) is not added twice.
  const std::vector<std::string> folders = {
      R"(C:\Program Files (x86)\Steam\steamapps\common\Grand Theft Auto San Andreas)",
      R"(D:\SteamLibrary\steamapps\common\Grand Theft Auto San Andreas)",
      R"(E:\Games\Steam\steamapps\common\Grand Theft Auto San Andreas)",
  };
  EXPECT_EQ(gamedir::steam_candidates(R"(C:\Program Files (x86)\Steam/)", vdf), folders);
  // Without a library file the root alone is offered; the '/' inside it stays as given.
  EXPECT_EQ(gamedir::steam_candidates("C:/Steam", std::nullopt),
            std::vector<std::string>{R"(C:/Steam\steamapps\common\Grand Theft Auto San Andreas)"});
}

// Each root gives five folders and each drive four, so two of each make 2 * 5 + 2 * 4 = 18. All
// roots come before the drives.
TEST(UsualFolders, RootsBeforeDrivesInTheirOrder) {
  const std::vector<std::string> roots = {R"(C:\Program Files\)", "D:/Apps"};
  const std::vector<std::string> expected = {
      R"(C:\Program Files\Rockstar Games\GTA San Andreas)",
      R"(C:\Program Files\Rockstar Games\Grand Theft Auto San Andreas)",
      R"(C:\Program Files\Grand Theft Auto San Andreas)",
      R"(C:\Program Files\GTA San Andreas)",
      R"(C:\Program Files\Steam\steamapps\common\Grand Theft Auto San Andreas)",
      R"(D:/Apps\Rockstar Games\GTA San Andreas)",
      R"(D:/Apps\Rockstar Games\Grand Theft Auto San Andreas)",
      R"(D:/Apps\Grand Theft Auto San Andreas)",
      R"(D:/Apps\GTA San Andreas)",
      R"(D:/Apps\Steam\steamapps\common\Grand Theft Auto San Andreas)",
      R"(D:\Games\GTA San Andreas)",
      R"(D:\Games\Grand Theft Auto San Andreas)",
      R"(D:\GTA San Andreas)",
      R"(D:\Grand Theft Auto San Andreas)",
      R"(E:\Games\GTA San Andreas)",
      R"(E:\Games\Grand Theft Auto San Andreas)",
      R"(E:\GTA San Andreas)",
      R"(E:\Grand Theft Auto San Andreas)",
  };
  // The drive letter 'd' comes out in upper case, and the root that already ends in '\' does not
  // get a second one.
  EXPECT_EQ(gamedir::program_files_candidates(roots, "dE"), expected);
}

// A probe over a fixed table of folder sizes, recording every call.
struct TableProbe {
  // Keys are matched byte for byte, so each spelling of a folder needs its own entry and can be
  // given its own size.
  std::map<std::string, std::uint64_t> sizes;
  std::vector<std::string> calls;
  gamedir::ExeProbe probe() {
    // Captures this, so the TableProbe has to outlive the returned probe and must not be moved
    // while it is in use.
    return [this](std::string_view folder) -> std::optional<std::uint64_t> {
      calls.emplace_back(folder);
      auto it = sizes.find(std::string(folder));
      // A folder not in the table acts like one without gta_sa.exe, and the candidate is dropped.
      if (it == sizes.end()) return std::nullopt;
      return it->second;
    };
  }
};

// Paths are compared without regard to case, slash direction or a trailing separator. The merged
// entry keeps the first path and its size but takes the highest-ranking source, and Uninstall
// ranks above Steam.
TEST(DedupeCandidates, FirstSpellingStaysAndTheBestSourceWins) {
  TableProbe table{{{R"(C:\Games\GTA San Andreas)", US},
                    {R"(c:\games\gta san andreas\)", US},
                    {R"(D:\Steam\steamapps\common\Grand Theft Auto San Andreas)", 5},
                    {R"(d:/steam/steamapps/common/grand theft auto san andreas)", 6}},
                   {}};
  // Two folders in five spellings plus one that does not exist. The two D: spellings have sizes 5
  // and 6, so the result shows which probe was kept.
  const std::vector<RawCandidate> raw = {
      {R"(C:\Games\GTA San Andreas)", CandidateSource::Samp},
      {R"(D:\Steam\steamapps\common\Grand Theft Auto San Andreas)", CandidateSource::Steam},
      {R"(X:\missing)", CandidateSource::Rockstar},
      {R"(c:\games\gta san andreas\)", CandidateSource::Uninstall},
      {R"(d:/steam/steamapps/common/grand theft auto san andreas)", CandidateSource::Uninstall},
      {R"(C:\Games\GTA San Andreas)", CandidateSource::Usual},
  };
  const auto got = gamedir::dedupe_candidates(raw, table.probe());
  const std::vector<GtaCandidate> expected = {
      {R"(C:\Games\GTA San Andreas)", CandidateSource::Samp, US, true},
      // Collected through Steam first: its spelling and size, the uninstall entry's source.
      {R"(D:\Steam\steamapps\common\Grand Theft Auto San Andreas)", CandidateSource::Uninstall, 5, false},
  };
  EXPECT_EQ(got, expected);
  // Every raw candidate is probed, duplicates included.
  EXPECT_EQ(table.calls.size(), raw.size());
}

// US 1.0 size comes before source, and source before path. D:\other has the best source, Samp, but
// ends last because its size is 1; D:\rock leads because Rockstar ranks above Usual.
TEST(DedupeCandidates, SortedByUsThenSourceThenLowerCasedPath) {
  TableProbe table{{{R"(C:\b)", US},
                    {R"(C:\A)", US},
                    {R"(C:\Ab)", US},
                    {R"(D:\rock)", US},
                    {R"(D:\other)", 1},
                    {R"(C:\Ä)", US},
                    {R"(C:\z)", US}},
                   {}};
  // Listed out of order on purpose, so a result that merely kept the input order would fail.
  const std::vector<RawCandidate> raw = {
      {R"(D:\other)", CandidateSource::Samp},   {R"(C:\b)", CandidateSource::Usual},
      {R"(C:\Ab)", CandidateSource::Usual},     {R"(C:\Ä)", CandidateSource::Usual},
      {R"(C:\A)", CandidateSource::Usual},      {R"(D:\rock)", CandidateSource::Rockstar},
      {R"(C:\z)", CandidateSource::Usual},
  };
  std::vector<std::string> order;
  for (const auto& c : gamedir::dedupe_candidates(raw, table.probe())) order.push_back(c.path);
  // "ä" (UTF-8 bytes C3 A4) sorts after every ASCII letter; a prefix before the longer text.
  const std::vector<std::string> expected = {R"(D:\rock)", R"(C:\A)", R"(C:\Ab)", R"(C:\b)",
                                             R"(C:\z)",    R"(C:\Ä)", R"(D:\other)"};
  EXPECT_EQ(order, expected);
}

// Supplies a Windows-like machine with no game on it. Each test adds the registry values, files
// and drive types it needs, then runs the search and reads the log back.
class DiscoveryTest : public ::testing::Test {
 protected:
  // Maps drives C: to F:, which count as fixed unless facts.json gives them another type.
  DiscoveryTest() : world("cdef") {
    // Decides where the launcher log goes; log_lines() reads from the same folder, so the two
    // paths have to change together.
    world.set_env("APPDATA", R"(C:\Users\p\AppData\Roaming)");
    world.set_env("USERNAME", std::nullopt);
    world.set_env("USERPROFILE", std::nullopt);
    // With these unset, the usual folders come from the fixed drives alone until a test sets a
    // program-files root.
    for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) world.set_env(name, std::nullopt);
  }

  void write_facts(std::string_view json) const {
    // Closed at the end of the statement, so the facts are on disk when the search asks for drive
    // types.
    std::ofstream(world.root() + "/facts.json", std::ios::binary) << json;
  }
  // A gta_sa.exe of `size` bytes (sparse).
  void exe(std::string_view folder, std::uint64_t size) const {
    const std::string path = world.native(std::string(folder) + "\\gta_sa.exe");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The file has to exist before resize_file can set its length; growing it adds zero bytes, so
    // a 14 MB executable takes hardly any disk space.
    std::ofstream(path, std::ios::binary) << "MZ";
    std::filesystem::resize_file(path, size);
  }
  static void set(reg::Hive hive, reg::View view, std::string_view key, std::string_view name,
                  std::string_view text) {
    // A failed ASSERT returns from this helper only, and the calling test carries on.
    ASSERT_TRUE(reg::set_value(hive, view, key, name, reg::Value::sz(std::string(text))));
  }
  // Makes one key below Uninstall, named by the id, with each pair stored as a string value.
  static void uninstall(reg::Hive hive, reg::View view, std::string_view id,
                        const std::vector<std::pair<std::string, std::string>>& values) {
    const std::string key = std::string(R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\)") + std::string(id);
    for (const auto& [name, text] : values) set(hive, view, key, name, text);
  }
  std::vector<std::string> log_lines() const {
    return util::collect_lines(world.read_file(R"(C:\Users\p\AppData\Roaming\RUVO Launcher\launcher.log)"));
  }

  test::TempWorld world;
};

// Puts one copy behind each source, some reachable by two routes, beside several folders that must
// not appear. The comparison covers merging, ranking and order at once.
TEST_F(DiscoveryTest, FindsMergesAndSortsEverySource) {
  // Takes E: and F: out of the usual-folder search, although both are mapped and hold a game.
  write_facts(R"({"drives": {"e": "removable", "f": "remote"}})");
  using reg::Hive;
  using reg::View;

  exe(R"(C:\Games\GTA San Andreas)", US);
  set(Hive::CurrentUser, View::Default, R"(Software\SAMP)", "gta_sa_exe", R"(C:\Games\GTA San Andreas\gta_sa.exe)");
  // The same folder spelled differently in an uninstall entry.
  uninstall(Hive::LocalMachine, View::Wow64_64, "{GTA-1}",
            {{"DisplayName", "Grand Theft Auto: San Andreas"}, {"InstallLocation", R"("c:\Games\GTA San Andreas\")"}});

  // Stored in the 32-bit view of the registry, so the search has to look there as well.
  exe(R"(D:\Rockstar\GTA)", US);
  set(Hive::LocalMachine, View::Wow64_32, R"(SOFTWARE\Rockstar Games\GTA San Andreas)", "InstallFolder",
      R"(D:\Rockstar\GTA)");

  // Steam with a second library; the library's game folder is also an uninstall entry.
  set(Hive::CurrentUser, View::Default, R"(Software\Valve\Steam)", "SteamPath", R"(D:\Steam)");
  // D:\Steam holds no gta_sa.exe itself, so the root's own candidate is dropped by the probe and
  // only the second library counts.
  world.write_file(R"(D:\Steam\steamapps\libraryfolders.vdf)",
                   "\"libraryfolders\"\n{\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n\t}\n}\n");
  exe(R"(D:\SteamLibrary\steamapps\common\Grand Theft Auto San Andreas)", 4096);
  // This entry has no InstallLocation, so the folder comes from the icon path. It merges with the
  // Steam candidate, which keeps its upper-case D: and takes Uninstall as its source.
  uninstall(Hive::CurrentUser, View::Default, "Steam App 12120",
            {{"DisplayName", "Grand Theft Auto San Andreas"},
             {"DisplayIcon", R"(d:\SteamLibrary\steamapps\common\Grand Theft Auto San Andreas\gta_sa.exe,0)"}});

  // A multiplayer entry is ignored even though its folder holds gta_sa.exe.
  exe(R"(C:\Mp\GTA)", US);
  uninstall(Hive::LocalMachine, View::Wow64_32, "SAMP",
            {{"DisplayName", "GTA San Andreas Multiplayer"}, {"InstallLocation", R"(C:\Mp\GTA)"}});

  // Usual folders: a program-files root and the fixed drives only.
  world.set_env("ProgramFiles", R"(C:\Program Files (x86)\)");
  exe(R"(C:\Program Files (x86)\Rockstar Games\GTA San Andreas)", US);
  // Ten bytes are enough to be listed: another size only clears the US mark and moves the entry
  // towards the end.
  exe(R"(D:\Games\GTA San Andreas)", 10);
  exe(R"(E:\GTA San Andreas)", US);  // removable
  exe(R"(F:\GTA San Andreas)", US);  // network
  // gta_sa.exe that is a folder is not a game.
  std::filesystem::create_directories(world.native(R"(C:\GTA San Andreas\gta_sa.exe)"));

  const auto got = gamedir::find_gta_candidates();
  // Three US copies ranked Samp, Rockstar, Usual, then the two others ranked Uninstall, Usual. The
  // first entry was also found through its uninstall key, but Samp ranks higher.
  const std::vector<GtaCandidate> expected = {
      {R"(C:\Games\GTA San Andreas)", CandidateSource::Samp, US, true},
      {R"(D:\Rockstar\GTA)", CandidateSource::Rockstar, US, true},
      {R"(C:\Program Files (x86)\Rockstar Games\GTA San Andreas)", CandidateSource::Usual, US, true},
      {R"(D:\SteamLibrary\steamapps\common\Grand Theft Auto San Andreas)", CandidateSource::Uninstall, 4096, false},
      {R"(D:\Games\GTA San Andreas)", CandidateSource::Usual, 10, false},
  };
  EXPECT_EQ(got, expected);
  // The source is written in lower case here, unlike in the log line, and JSON doubles each
  // backslash of the path.
  EXPECT_EQ(gamedir::candidates_json(std::span(got).first(1)).dump(),
            R"([{"path":"C:\\Games\\GTA San Andreas","source":"samp","exe_size":14383616,"us_1_0":true}])");

  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  // Splits off the UTC timestamp with its milliseconds, which changes on every run, and captures
  // the rest for an exact comparison.
  const std::regex line(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z (.*)$)");
  // The match refers to positions inside lines[0], so lines has to stay alive until m[1] has been
  // read.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, line)) << lines[0];
  // The line gives source and size class for each candidate in result order, without the folder
  // paths.
  EXPECT_EQ(m[1].str(), "gta folder candidates: Samp/1.0_us, Rockstar/1.0_us, Usual/1.0_us, Uninstall/other, Usual/other");
}

// The SA-MP client's gta_sa_exe gives the same folder to the candidates and to the GTA-folder
// guard: a REG_EXPAND_SZ path once expanded, a value of another type to neither.
TEST_F(DiscoveryTest, TheSampValueNamesTheSameFolderForEveryReader) {
  using reg::Hive;
  using reg::View;
  // Not a usual folder: only the value can name it.
  exe(R"(C:\Play\GTA SA)", US);
  // Gives the REG_EXPAND_SZ values something to expand; the case with %systemdrive% shows that
  // variable names ignore letter case.
  world.set_env("SystemDrive", "C:");
  struct Case {
    reg::Value value;
    bool found;
  };
  // The REG_MULTI_SZ case holds the correct path and is still refused, so the type of the value
  // decides before its text does.
  const Case cases[] = {
      {reg::Value::sz(R"(C:\Play\GTA SA\gta_sa.exe)"), true},
      {reg::Value::expand_sz(R"(%SystemDrive%\Play\GTA SA\gta_sa.exe)"), true},
      {reg::Value::expand_sz(R"(%systemdrive%\Play\GTA SA\gta_sa.exe)"), true},
      {reg::Value::multi_sz({R"(C:\Play\GTA SA\gta_sa.exe)"}), false},
      {reg::Value::dw(1), false},
  };
  for (const Case& c : cases) {
    // Each round overwrites the same value, so only the current case is in the registry when both
    // readers look.
    ASSERT_TRUE(reg::set_value(Hive::CurrentUser, View::Default, R"(Software\SAMP)", "gta_sa_exe", c.value));
    const auto candidates = gamedir::find_gta_candidates();
    const auto guard = game::gta_dir_from_samp_registry(game::samp_registry());
    // Names the case in failure messages; front() is reached only when the list has an entry,
    // since calling it on an empty one is undefined.
    const std::string what = c.value.text + (c.value.strings.empty() ? "" : c.value.strings.front());
    if (c.found) {
      // Has to stop the test on failure, because the next lines index the first candidate.
      ASSERT_EQ(candidates.size(), 1u) << what;
      EXPECT_EQ(candidates[0].path, R"(C:\Play\GTA SA)") << what;
      EXPECT_EQ(candidates[0].source, CandidateSource::Samp) << what;
      EXPECT_EQ(guard, std::optional<std::string>(R"(C:\Play\GTA SA)")) << what;
    } else {
      EXPECT_TRUE(candidates.empty()) << what;
      EXPECT_EQ(guard, std::nullopt) << what;
    }
  }
}

// An empty search still writes its line: the prefix keeps the space after the colon, with nothing
// behind it.
TEST_F(DiscoveryTest, NothingFoundLogsAnEmptyList) {
  EXPECT_TRUE(gamedir::find_gta_candidates().empty());
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("Z gta folder candidates: ")) << lines[0];
}

TEST_F(DiscoveryTest, OnlyFixedDrivesAreKept) {
  // Letters appear in both cases, and "j" has a number instead of a type name.
  write_facts(R"({"drives": {"D": "fixed", "e": "removable", "f": "remote", "g": "cdrom", "h": "ramdisk",
                             "i": "unknown", "j": 7}})");
  // C: is mapped without a listed type (fixed); D: is listed but not mapped; Z: exists nowhere.
  EXPECT_EQ(gamedir::fixed_drive_letters("CDEFGHIJZ"), "CD");
  // Drives C: to F: are mapped, G: to J: only listed; all of them are logical drives.
  EXPECT_EQ(os::session::logical_drives(), 0x3FCu);
}

// A link to a file counts as that file, while a directory named gta_sa.exe does not count, whether
// directly or through a link.
TEST_F(DiscoveryTest, ExeSizeFollowsLinksToFilesOnly) {
  exe(R"(C:\Real)", 1234);
  std::filesystem::create_directories(world.native(R"(C:\Linked)"));
  // A link's own length would differ from 1234, so the size expected below must come from its
  // target.
  std::filesystem::create_symlink(world.native(R"(C:\Real\gta_sa.exe)"), world.native(R"(C:\Linked\gta_sa.exe)"));
  std::filesystem::create_directories(world.native(R"(C:\Dir\gta_sa.exe)"));
  std::filesystem::create_directories(world.native(R"(C:\DirLink)"));
  std::filesystem::create_directory_symlink(world.native(R"(C:\Dir\gta_sa.exe)"),
                                            world.native(R"(C:\DirLink\gta_sa.exe)"));
  EXPECT_EQ(gamedir::gta_exe_size(R"(C:\Real)"), 1234u);
  // The trailing '\' on the folder must not prevent the executable from being found.
  EXPECT_EQ(gamedir::gta_exe_size(R"(C:\Linked\)"), 1234u);
  EXPECT_EQ(gamedir::gta_exe_size(R"(C:\Dir)"), std::nullopt);
  EXPECT_EQ(gamedir::gta_exe_size(R"(C:\DirLink)"), std::nullopt);
  EXPECT_EQ(gamedir::gta_exe_size(R"(C:\Nothing)"), std::nullopt);
}

}  // namespace
}  // namespace ruvo
