/*
 * Checks how game modifications that are not the launcher's own are found in a GTA folder and
 * moved out of the way. A scan judges entries by name and place, and some libraries by their
 * content as well; a move takes a list of paths, matches it against a new scan and renames the
 * hits into a dated folder below RUVO_disabled. The fixture builds the folder inside a test world
 * that maps Windows paths to real files. make_sample and sample_items describe the same folder
 * from two sides and must be changed together.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "config/state.h"
#include "foreign/foreign.h"
#include "hash/hash.h"
#include "os/fs.h"
#include "support/world_fixture.h"
#include "util/util.h"

namespace ruvo::foreign {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// ForeignItem and not in the unnamed one below. Without it a failed comparison would not print
// readable items.
void PrintTo(const ForeignItem& item, std::ostream* os) {
  *os << "{" << item.path << ", " << kind_json_text(item.kind) << ", " << item.blocked << "}";
}
}  // namespace ruvo::foreign

namespace ruvo {
namespace {

using foreign::ForeignItem;
using foreign::ForeignKind;
namespace stdfs = std::filesystem;

constexpr std::string_view GTA = R"(C:\GTA)";
// Marker positions in the tests are counted from this size. They fall across a block edge only as
// long as the search reads blocks of 65,536 bytes, so a new read size there needs a new value
// here.
constexpr std::size_t BLOCK = 65'536;

TEST(ClassifyName, FirstMatchWins) {
  // "cefhook.asi" and "cleo.asi" also end in ".asi", so the more specific kinds must be tried
  // before Asi. Only the last extension counts: "x.tar.asi" matches, "asi" and "fastman92.asi." do
  // not. "dinput8.dll" gets no kind from its name, because the scan can judge it only with a
  // manifest digest.
  const std::vector<std::pair<std::string, std::optional<ForeignKind>>> cases = {
      {"libcef.dll", ForeignKind::CefLoader},
      {"cefhook.asi", ForeignKind::CefLoader},
      {"cef.asi", ForeignKind::CefLoader},
      {"cefhook.dll", std::nullopt},
      {"sampfuncs.asi", ForeignKind::ScriptMod},
      {"cleo.asi", ForeignKind::ScriptMod},
      {"moonloader_x.asi", ForeignKind::ScriptMod},
      {"fastman92.asi", ForeignKind::Asi},
      {"x.tar.asi", ForeignKind::Asi},
      {"asi", std::nullopt},
      {"fastman92.asi.", std::nullopt},
      {"d3d9.dll", ForeignKind::Proxy},
      {"d3d11.dll", ForeignKind::Proxy},
      {"dxgi.dll", ForeignKind::Proxy},
      {"d3d8.dll", std::nullopt},
      {"dinput8.dll", std::nullopt},
      {"gta_sa.exe", std::nullopt},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(foreign::classify_name(name), kind) << name;
}

TEST(StampFolderName, UtcCalendarTime) {
  // 951,782,400 falls on 29 February 2000, a leap day since 2000 divides by 400. 2100 does not, so
  // one second after 28 February 23:59:59 comes 1 March. From the year 10000 on the stamp grows by
  // a digit instead of wrapping, so its width is not constant.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "19700101-000000"},
      {1'700'000'000, "20231114-221320"},
      {951'782'400, "20000229-000000"},
      {4'107'542'399, "21000228-235959"},
      {4'107'542'400, "21000301-000000"},
      {253'402'300'799, "99991231-235959"},
      {253'402'300'800, "100000101-000000"},
  };
  for (const auto& [seconds, stamp] : cases) EXPECT_EQ(foreign::stamp_folder_name(seconds), stamp) << seconds;
  // No exact text is asked for at the largest input, just that the call returns with something
  // usable as a name.
  EXPECT_FALSE(foreign::stamp_folder_name(UINT64_MAX).empty());
}

class ForeignTest : public test::WorldTest {
 protected:
  // Paths are relative to GTA and use backslashes. Tests rely on missing parent folders being
  // created and on an existing file being replaced, as the dinput8.dll loop does on each pass.
  void file(std::string_view relative, std::string_view bytes = "x") const {
    world.write_file(os::fs::join(GTA, relative), bytes);
  }
  void folder(std::string_view relative) const {
    stdfs::create_directories(world.native(os::fs::join(GTA, relative)));
  }
  // Bytes of `size` filler with `marker` at `at`.
  static std::string with_marker(std::size_t size, std::size_t at, std::string_view marker) {
    std::string bytes(size, '.');
    // replace overwrites as many bytes as the marker has, so the size stays the same only while at
    // + marker.size() is no larger than size. The 20-byte log name at 3 * BLOCK - 20 just fits.
    bytes.replace(at, marker.size(), marker);
    return bytes;
  }
  // Every file below the GTA folder (links not followed) with its bytes.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    const stdfs::path root = world.native(GTA);
    for (const auto& e : stdfs::recursive_directory_iterator(root)) {
      // is_regular_file follows links, so is_symlink has to be asked as well; otherwise a linked
      // file would be counted beside its target.
      if (e.is_symlink() || !e.is_regular_file()) continue;
      // The keys carry the host's separator. The move test strips a prefix written with "/", so it
      // expects a host that uses that one.
      out[stdfs::relative(e.path(), root).string()] = world.read_file(
          os::fs::join(GTA, stdfs::relative(e.path(), root).string()));
    }
    return out;
  }

  // The sample GTA folder; its expected scan is SAMPLE_ITEMS.
  void make_sample() const {
    file("gta_sa.exe");
    // The mixed upper and lower case in these names checks that the scan compares without case yet
    // reports the spelling on disk.
    file("CEFhook.ASI");
    // The CLEO folder becomes one item as a whole, whereas Scripts is opened and its matching
    // files are listed singly; c.txt and the subfolder there stay unlisted.
    folder("CLEO");
    file("CLEO\\a.cs");
    file("CLEO\\b.cs");
    file("LIBCEF.dll");
    file("SAMPFUNCS.asi");
    file("Scripts\\a.cs");
    file("Scripts\\b.lua");
    file("Scripts\\c.txt");
    // Inside a script folder a proxy is listed without the DXVK test.
    file("Scripts\\d3d9.dll", util::utf16le_bytes("DXVK"));
    folder("Scripts\\sub");
    file("cleo.asi");
    // DXVK libraries are not foreign: UTF-16 "DXVK", or ASCII "dxvk" across a block edge.
    file("d3d9.dll", with_marker(3 * BLOCK, 2 * BLOCK - 3, util::utf16le_bytes("DXVK")));
    // Here "dx" ends the first block and "vk" begins the second. In d3d9.dll the marker is 8 bytes
    // long in UTF-16, with 3 before the edge and 5 after it.
    file("dxgi.dll", with_marker(BLOCK + 10, BLOCK - 2, "dxvk"));
    // Upper-case ASCII alone does not count.
    file("d3d11.dll", with_marker(100, 50, "DXVK"));
    file("dinput8.dll", "not listed without a manifest");
    file("fastman92.asi");
    folder("modloader");
    file("plugins\\x.dll");
    // Any other .dll in plugins counts as a script mod, but this name must keep its CefLoader kind
    // there too.
    file("plugins\\LIBCEF.DLL");
    file("plugins\\notes.md");
    file("readme.txt");
    folder("other");
    // Folders without a special name are not searched, so this file must not show up although its
    // extension would match.
    file("other\\evil.asi");
    file("noext.");
  }
  static std::vector<ForeignItem> sample_items() {
    // Byte order puts upper case before lower case, hence "Scripts/d3d9.dll" before "cleo.asi".
    // Paths use "/" whatever the disk uses. In this list script mods and Asi files are blocked,
    // loaders and proxies are not.
    return {
        {"CEFhook.ASI", ForeignKind::CefLoader, false},   {"CLEO", ForeignKind::ScriptMod, true},
        {"LIBCEF.dll", ForeignKind::CefLoader, false},    {"SAMPFUNCS.asi", ForeignKind::ScriptMod, true},
        {"Scripts/a.cs", ForeignKind::ScriptMod, true},   {"Scripts/b.lua", ForeignKind::ScriptMod, true},
        {"Scripts/d3d9.dll", ForeignKind::Proxy, false},  {"cleo.asi", ForeignKind::ScriptMod, true},
        {"d3d11.dll", ForeignKind::Proxy, false},         {"fastman92.asi", ForeignKind::Asi, true},
        {"modloader", ForeignKind::ScriptMod, true},      {"plugins/LIBCEF.DLL", ForeignKind::CefLoader, false},
        {"plugins/x.dll", ForeignKind::ScriptMod, true},
    };
  }
};

TEST_F(ForeignTest, ScanListsItemsInByteOrder) {
  make_sample();
  EXPECT_EQ(foreign::scan_foreign_mods(GTA, {}), sample_items());
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(foreign::scan_foreign_mods(R"(C:\Missing)", {}).empty());
}

TEST_F(ForeignTest, EntryThatCannotBeReadIsLeftOutOfTheScan) {
  make_sample();
  os::fs::inject_fault(os::fs::FaultOp::ListEntry, os::fs::join(GTA, "cleo.asi"),
                       os::win::kAccessDenied, -1);
  os::fs::inject_fault(os::fs::FaultOp::ListEntry, os::fs::join(GTA, R"(Scripts\b.lua)"),
                       os::win::kAccessDenied, -1);
  auto want = sample_items();
  // Only the two faulted entries may go missing; b.lua's neighbours in Scripts must still be
  // listed, so one bad entry does not end the walk.
  std::erase_if(
      want, [](const ForeignItem& i) { return i.path == "cleo.asi" || i.path == "Scripts/b.lua"; });
  EXPECT_EQ(foreign::scan_foreign_mods(GTA, {}), want);
  os::fs::clear_faults();
}

TEST_F(ForeignTest, ItemJsonKeysInOrder) {
  // The dumped text is compared because key order matters. The default nlohmann::json sorts its
  // keys and would put "blocked" first, so item_json must return an ordered type.
  EXPECT_EQ(foreign::item_json({"Scripts/a.cs", ForeignKind::ScriptMod, true}).dump(),
            R"({"path":"Scripts/a.cs","kind":"script_mod","blocked":true})");
  EXPECT_EQ(foreign::item_json({"LIBCEF.dll", ForeignKind::CefLoader, false}).dump(),
            R"({"path":"LIBCEF.dll","kind":"cef_loader","blocked":false})");
}

TEST_F(ForeignTest, Dinput8OnlyWhenTheManifestListsAnother) {
  const std::string own = "our loader";
  const foreign::DigestMap digests = {{"dinput8.dll", hash::sha256_hex(own)}};
  struct Case {
    std::string bytes;
    bool listed;
  };
  // A file is listed when its digest differs and it lacks the log name as a marker. Upper-case
  // ASCII is no marker, so the third row is listed. The ASCII marker has 7 of its 20 bytes before
  // the block edge; the UTF-16 one has 11 of 40, which also splits a character in two.
  const std::vector<Case> cases = {
      {own, false},
      {"someone else's proxy", true},
      {"RUVO_ASI_REFUSED.LOG", true},
      {with_marker(3 * BLOCK, BLOCK - 7, "ruvo_asi_refused.log"), false},
      {with_marker(2 * BLOCK, BLOCK - 11, util::utf16le_bytes("ruvo_asi_refused.log")), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    file("dinput8.dll", cases[i].bytes);
    const auto items = foreign::scan_foreign_mods(GTA, digests);
    const std::vector<ForeignItem> expected =
        cases[i].listed ? std::vector<ForeignItem>{{"dinput8.dll", ForeignKind::Proxy, false}} : std::vector<ForeignItem>{};
    EXPECT_EQ(items, expected) << "case " << i;
    // Without a verified manifest it is never listed.
    EXPECT_TRUE(foreign::scan_foreign_mods(GTA, {}).empty()) << "case " << i;
  }
  // A file that cannot be read for its digest is left out.
  file("dinput8.dll", "someone else's proxy");
  os::fs::inject_fault(os::fs::FaultOp::Open, os::fs::join(GTA, "dinput8.dll"), 32, -1);
  EXPECT_TRUE(foreign::scan_foreign_mods(GTA, digests).empty());
}

TEST_F(ForeignTest, MarkerSearchSpansBlocks) {
  const std::array<std::string_view, 2> markers = {"ruvo_asi_refused.log", "dxvk"};
  const std::string path = os::fs::join(GTA, "f.bin");
  // The marker is 20 bytes long. At BLOCK - 19 just its last byte lies in the second block, at
  // BLOCK - 1 just its first byte lies in the first, so the search has to carry up to 19 bytes
  // over. 3 * BLOCK - 20 puts it at the very end of the file.
  for (const std::size_t at : {std::size_t{0}, BLOCK - 19, BLOCK - 1, BLOCK, 2 * BLOCK - 20, 3 * BLOCK - 20}) {
    file("f.bin", with_marker(3 * BLOCK, at, "ruvo_asi_refused.log"));
    EXPECT_EQ(foreign::file_contains_any(path, markers), true) << at;
  }
  // One character short, and across an edge: carried bytes must not complete a match by
  // themselves.
  file("f.bin", with_marker(3 * BLOCK, BLOCK - 10, "ruvo_asi_refused.lo"));
  EXPECT_EQ(foreign::file_contains_any(path, markers), false);
  file("f.bin", "");
  EXPECT_EQ(foreign::file_contains_any(path, markers), false);
  const auto missing = foreign::file_contains_any(os::fs::join(GTA, "none"), markers);
  // This asks whether there is a result at all, not whether the answer was false. A missing file
  // must be an error, with Windows code 2, and not a plain "not found in it".
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, 2);
  // A folder is no DXVK library.
  folder("d3d9.dll");
  EXPECT_FALSE(foreign::is_dxvk_d3d9(os::fs::join(GTA, "d3d9.dll")));
}

TEST_F(ForeignTest, FileNamesIncludeLinksToFolders) {
  file("Scripts\\a.cs");
  folder("Scripts\\real");
  stdfs::create_directory_symlink(world.native(R"(C:\GTA\Scripts\real)"), world.native(R"(C:\GTA\Scripts\link)"));
  auto walk = foreign::open_folder(R"(C:\GTA\Scripts)");
  ASSERT_TRUE(walk);
  std::vector<std::string> names;
  while (auto name = foreign::next_file_name(*walk)) names.push_back(*name);
  // The real folder is left out, but the link to it is reported like a file, so whoever walks the
  // names does not descend through it.
  EXPECT_EQ(names, (std::vector<std::string>{"a.cs", "link"}));
}

TEST_F(ForeignTest, MovingEverythingKeepsEveryFile) {
  make_sample();
  // Taken before the move, so that a lost, changed or extra file shows up in the comparison
  // afterwards.
  const auto before = files();
  std::vector<std::string> requested;
  for (const auto& item : sample_items()) requested.push_back(item.path);

  const auto result = foreign::move_to_disabled(GTA, {}, requested, "20231114-221320");
  EXPECT_EQ(result.moved, requested);
  EXPECT_TRUE(result.skipped.empty());
  EXPECT_EQ(result.folder, R"(RUVO_disabled\20231114-221320)");

  const auto after = files();
  EXPECT_EQ(after.size(), before.size());
  // Same bytes; moved items now below the dated folder, keeping their script folder.
  std::size_t moved_files = 0;
  for (const auto& [path, bytes] : after) {
    std::string original = path;
    if (path.starts_with("RUVO_disabled/20231114-221320/")) {
      // Cutting off the dated folder must give back the old path exactly; this is what proves that
      // subfolders such as Scripts were kept.
      original = path.substr(std::string("RUVO_disabled/20231114-221320/").size());
      ++moved_files;
    }
    ASSERT_TRUE(before.contains(original)) << path;
    EXPECT_EQ(before.at(original), bytes) << path;
  }
  EXPECT_EQ(moved_files, 13u);  // 11 file items, CLEO with two files, modloader empty
  EXPECT_TRUE(stdfs::exists(world.native(R"(C:\GTA\RUVO_disabled\20231114-221320\Scripts\a.cs)")));
  EXPECT_TRUE(stdfs::exists(world.native(R"(C:\GTA\RUVO_disabled\20231114-221320\CLEO\b.cs)")));
  EXPECT_TRUE(stdfs::is_directory(world.native(R"(C:\GTA\RUVO_disabled\20231114-221320\modloader)")));
  // The scan must not look into RUVO_disabled, or the moved items would be listed again.
  EXPECT_TRUE(foreign::scan_foreign_mods(GTA, {}).empty());
}

TEST_F(ForeignTest, MoveRequestsAreMatchedAgainstAFreshScan) {
  make_sample();
  const std::string stamp = "20240101-000000";
  // The first request matches without regard to case and is reported in the disk's spelling.
  // readme.txt exists but was not listed by the scan, so a caller cannot have arbitrary files
  // moved.
  const std::vector<std::string> first = {"scripts/A.CS", "nope.asi", "readme.txt"};
  auto result = foreign::move_to_disabled(GTA, {}, first, stamp);
  EXPECT_EQ(result.moved, std::vector<std::string>{"Scripts/a.cs"});
  using Skip = std::pair<std::string, std::string>;
  EXPECT_EQ(result.skipped, (std::vector<Skip>{{"nope.asi", std::string(foreign::NOT_LISTED)},
                                               {"readme.txt", std::string(foreign::NOT_LISTED)}}));
  EXPECT_EQ(foreign::move_result_json(result).dump(),
            R"({"moved":["Scripts/a.cs"],"skipped":[["nope.asi","목록에 없는 파일입니다"],["readme.txt","목록에 없는 파일입니다"]],"folder":"RUVO_disabled\\20240101-000000"})");

  // Moving it again in the same second: it is gone.
  const std::vector<std::string> again = {"Scripts/a.cs"};
  result = foreign::move_to_disabled(GTA, {}, again, stamp);
  EXPECT_TRUE(result.moved.empty());
  EXPECT_EQ(result.skipped, (std::vector<Skip>{{"Scripts/a.cs", std::string(foreign::NOT_LISTED)}}));
  // The folder is reported only when something was moved, and becomes null in the JSON, even
  // though the dated folder is still there from the first call.
  EXPECT_EQ(result.folder, std::nullopt);
  EXPECT_EQ(foreign::move_result_json(result).dump(),
            R"({"moved":[],"skipped":[["Scripts/a.cs","목록에 없는 파일입니다"]],"folder":null})");

  // Put back, then moved in the same second: the target is taken, both files stay.
  file("Scripts\\a.cs", "new copy");
  // The different content "new copy" lets the checks below tell the two files apart and shows that
  // neither overwrote the other.
  result = foreign::move_to_disabled(GTA, {}, again, stamp);
  EXPECT_TRUE(result.moved.empty());
  EXPECT_EQ(result.skipped, (std::vector<Skip>{{"Scripts/a.cs", std::string(foreign::TARGET_EXISTS)}}));
  EXPECT_EQ(world.read_file(R"(C:\GTA\Scripts\a.cs)"), "new copy");
  EXPECT_EQ(world.read_file(R"(C:\GTA\RUVO_disabled\20240101-000000\Scripts\a.cs)"), "x");
}

TEST_F(ForeignTest, FailedRenameSkipsOnlyThatItem) {
  make_sample();
  os::fs::inject_fault(os::fs::FaultOp::Rename, R"(C:\GTA\LIBCEF.dll)", 32);
  // The item that fails stands in the middle, so the last one proves that the loop goes on after a
  // failure.
  const std::vector<std::string> requested = {"CEFhook.ASI", "LIBCEF.dll", "fastman92.asi"};
  const auto result = foreign::move_to_disabled(GTA, {}, requested, "s");
  EXPECT_EQ(result.moved, (std::vector<std::string>{"CEFhook.ASI", "fastman92.asi"}));
  ASSERT_EQ(result.skipped.size(), 1u);
  EXPECT_EQ(result.skipped[0].first, "LIBCEF.dll");
  EXPECT_TRUE(result.skipped[0].second.ends_with("(os error 32)")) << result.skipped[0].second;
  EXPECT_TRUE(stdfs::exists(world.native(R"(C:\GTA\LIBCEF.dll)")));
  EXPECT_EQ(result.folder, R"(RUVO_disabled\s)");
}

}  // namespace
}  // namespace ruvo
