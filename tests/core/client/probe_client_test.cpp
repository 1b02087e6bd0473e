/*
 * Builds small game folders in a temporary world, runs the probe over them and compares the facts
 * in the resulting report. Sparse executables with a hand-made PE header drive the size, kind and
 * large-address checks; DLLs, .asi files and a read-only folder drive the rest. The fixture's
 * probe helper starts from an empty report on each call, so nothing carries over between calls
 * except what lies in the world.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/probe_client.h"
#include "foreign/foreign.h"
#include "os/fs.h"
#include "support/standin.h"
#include "support/world_fixture.h"

namespace ruvo::client {
namespace {

namespace stdfs = std::filesystem;

// The file size that, with a sound 32-bit x86 header, the probe must report as "1.0_us".
constexpr std::uint64_t US = 14'383'616;
constexpr std::string_view GTA = R"(C:\Games\GTA)";
constexpr std::string_view EXE = R"(C:\Games\GTA\gta_sa.exe)";

// The readers as the command layer wires them, minus the registry.
GameReaders core_readers() {
  GameReaders readers;
  // Only the paths are handed on, in the scan's order, which the report's list of foreign names
  // later follows.
  readers.foreign_paths = [](std::string_view gta) {
    std::vector<std::string> paths;
    for (auto& item : foreign::scan_foreign_mods(gta, {})) paths.push_back(item.path);
    return paths;
  };
  readers.is_dxvk_d3d9 = [](std::string_view path) { return foreign::is_dxvk_d3d9(path); };
  return readers;
}

// The defaults describe an ordinary 32-bit x86 image: machine 0x14C, and characteristics without
// bit 0x20, the large-address-aware flag. 0x012F is the same value with that bit set.
struct Header {
  bool mz = true;
  std::uint16_t machine = 0x14C;
  std::uint16_t characteristics = 0x010F;
};

// A PE header in the first 4096 bytes; the rest of the file stays sparse.
std::string header_bytes(const Header& h) {
  std::string b(4096, '\0');
  if (h.mz) b.replace(0, 2, "MZ");
  // The field at 0x3C gives the offset of the PE signature. One byte is enough for 0x80 because
  // the string is zero-filled.
  b[0x3C] = static_cast<char>(0x80);
  // The explicit length keeps the two zero bytes; a plain literal would end at the first one.
  b.replace(0x80, 4, std::string("PE\0\0", 4));
  b[0x84] = static_cast<char>(h.machine & 0xFF);
  b[0x85] = static_cast<char>(h.machine >> 8);
  // Characteristics lie 18 bytes into the COFF header, which follows the 4-byte signature, hence
  // 22. Both fields are stored low byte first.
  b[0x80 + 22] = static_cast<char>(h.characteristics & 0xFF);
  b[0x80 + 23] = static_cast<char>(h.characteristics >> 8);
  return b;
}

class ProbeTest : public test::WorldTest {
 protected:
  void make_exe(const Header& h, std::uint64_t size) const {
    const std::string path = world.native(EXE);
    stdfs::create_directories(stdfs::path(path).parent_path());
    const std::string head = header_bytes(h);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the resize below sets the final length.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(head.data(), static_cast<std::streamsize>(head.size()));
    stdfs::resize_file(path, size);
  }
  env::SystemReport probe(std::optional<std::string_view> gta = GTA,
                          std::optional<std::string_view> docs = std::nullopt) const {
    env::SystemReport report;
    probe_game_facts(report, gta, docs, core_readers());
    return report;
  }
};

TEST_F(ProbeTest, ExecutableFacts) {
  struct Case {
    std::string label;
    Header header;
    std::uint64_t size;
    bool locked;
    std::optional<std::string> kind;
    std::optional<bool> laa;
  };
  // The kind needs both the size and a sound x86 header, but when the header cannot be read at all
  // the size alone decides, so the locked file stays "1.0_us" with no laa value. The laa flag is
  // independent of the kind: the 2,000,000-byte file is "other" and still reports true. A header
  // is still read at 32 MiB and no longer at 40 MiB.
  const std::vector<Case> cases = {
      {"us", {}, US, false, "1.0_us", false},
      {"us laa", {true, 0x14C, 0x012F}, US, false, "1.0_us", true},
      {"locked", {}, US, true, "1.0_us", std::nullopt},
      {"damaged mz", {false}, US, false, "other", std::nullopt},
      {"other size", {true, 0x14C, 0x0122}, 2'000'000, false, "other", true},
      {"x64", {true, 0x8664}, US, false, "other", std::nullopt},
      {"arm", {true, 0x1C4}, US, false, "other", std::nullopt},
      {"32 MiB still read", {}, 33'554'432, false, "other", false},
      {"40 MiB", {}, 41'943'040, false, "other", std::nullopt},
  };
  for (const Case& c : cases) {
    make_exe(c.header, c.size);
    if (c.locked) os::fs::inject_fault(os::fs::FaultOp::Read, EXE, 5, -1);
    const env::SystemReport r = probe();
    // Cleared before the next row, whose header must be readable again.
    os::fs::clear_faults();
    EXPECT_EQ(r.exe_size, c.size) << c.label;
    EXPECT_EQ(r.exe_kind, c.kind) << c.label;
    EXPECT_EQ(r.laa, c.laa) << c.label;
  }
}

TEST_F(ProbeTest, NoFoldersLeaveTheGameHalfEmpty) {
  const env::SystemReport r = probe(std::nullopt, std::nullopt);
  EXPECT_EQ(r, env::SystemReport{});
  // Facts that were not found are left out of the JSON, while the list fields stay as empty
  // arrays.
  const auto json = r.to_json_value();
  for (const char* key : {"exe_size", "exe_kind", "laa", "gta_writable", "d3d9"}) EXPECT_FALSE(json.contains(key)) << key;
  EXPECT_EQ(json.at("gta_path"), nlohmann::json::array());
  EXPECT_EQ(json.at("foreign"), nlohmann::json::array());
}

TEST_F(ProbeTest, D3d9KindAndWritableFolder) {
  struct Case {
    std::string label;
    std::function<void()> arrange;
    std::string kind;
  };
  const std::string dll = world.native(R"(C:\Games\GTA\d3d9.dll)");
  // Whatever holds the name counts: a folder called d3d9.dll is "other", not "none".
  const std::vector<Case> cases = {
      {"none", [] {}, "none"},
      {"other", [&] { world.write_file(R"(C:\Games\GTA\d3d9.dll)", "MZ plain"); }, "other"},
      {"dxvk", [&] { world.write_file(R"(C:\Games\GTA\d3d9.dll)", "MZ ... dxvk 2.3 ..."); }, "dxvk"},
      {"folder", [&] { stdfs::create_directories(dll); }, "other"},
  };
  for (const Case& c : cases) {
    // Each row must start without the previous row's file or folder; remove_all handles both, and
    // a missing path is no error.
    stdfs::remove_all(dll);
    stdfs::create_directories(world.native(GTA));
    c.arrange();
    EXPECT_EQ(probe().d3d9, c.kind) << c.label;
  }
  EXPECT_EQ(probe().gta_writable, true);
  ASSERT_TRUE(os::fs::set_readonly(GTA, true));
  EXPECT_EQ(probe().gta_writable, false);
  ASSERT_TRUE(os::fs::set_readonly(GTA, false));
  // A missing folder gives no answer, which is distinct from false.
  EXPECT_EQ(probe(R"(C:\Missing)").gta_writable, std::nullopt);
}

TEST_F(ProbeTest, ForeignNamesFirstTwentyCutByCharacters) {
  const std::string korean = [] {
    std::string s = "a";  // early in the scan's order
    // One letter and 82 syllables of 3 bytes make 247 bytes, 251 with ".asi". That is 87
    // characters, so the cut at 80 has something to remove.
    for (int i = 0; i < 82; ++i) s += "\xEA\xB0\x80";  // 가; the name stays under 255 bytes
    return s;
  }();
  world.write_file(std::string(GTA) + "\\" + korean + ".asi", "x");
  for (int i = 0; i < 24; ++i) world.write_file(std::string(GTA) + "\\mod" + std::to_string(100 + i) + ".asi", "x");
  const auto scanned = foreign::scan_foreign_mods(GTA, {});
  ASSERT_EQ(scanned.size(), 25u);
  // The expectation follows the scanner's own order, so this test does not fix that order beyond
  // the long name being among the first twenty.
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < 20; ++i) {
    const std::string name = scanned[i].path.substr(scanned[i].path.find_last_of("/\\") + 1);
    expected.emplace_back(env::first_chars(name, 80));
  }
  const env::SystemReport r = probe();
  EXPECT_EQ(r.foreign, expected);
  // Checked without first_chars, which built the list above: 80 characters are the "a" and 79
  // syllables, or 1 + 79 * 3 = 238 bytes.
  EXPECT_NE(std::find(r.foreign.begin(), r.foreign.end(), korean.substr(0, 1 + 79 * 3)), r.foreign.end())
      << "the long name is among the first twenty, cut at 80 characters";
}

TEST_F(ProbeTest, PathRiskClassesNeverThePath) {
  const env::SystemReport r = probe(R"(C:\Program Files (x86)\Rockstar Games\GTA San Andreas)",
                                    R"(C:\Users\p\OneDrive\문서)");
  EXPECT_EQ(r.gta_path, std::vector<std::string>{"program_files"});
  EXPECT_EQ(r.docs_path, (std::vector<std::string>{"onedrive", "non_ascii"}));
  // The serialized report may carry the class names but no piece of the folder path.
  EXPECT_EQ(r.serialize_compact().find("Rockstar"), std::string::npos);
}

TEST_F(ProbeTest, OsVersionOrNoneWhenTheKernelCallFails) {
  test::set_facts(world, {{"windows_version", {{"major", 10}, {"minor", 0}, {"build", 22631}}}});
  EXPECT_EQ(os_version(), (OsVersion{10, 0, 22631}));
  // A failing status wins even though the facts still hold a major version.
  test::set_facts(world, {{"windows_version", {{"major", 10}, {"status", 0xC0000001u}}}});
  EXPECT_EQ(os_version(), std::nullopt);
}

}  // namespace
}  // namespace ruvo::client
