/*
 * Checks the patch that sets the large-address-aware bit in the game executable. Each LaaTest case
 * builds a mostly empty file with a chosen PE header, runs the patch on its folder and compares
 * the outcome, the executable's bytes and the folder's file names. The cases cover a first and a
 * repeated patch, files that do not qualify, and failures at each stage, after which the
 * executable must be unchanged. The header parser is also tested directly on byte strings.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/laa_patch.h"
#include "os/fs.h"
#include "support/world_fixture.h"

namespace ruvo {
namespace {

namespace stdfs = std::filesystem;
using client::LaaOutcome;

// The exact file size the patch accepts; one byte more or less is skipped as a different
// executable.
constexpr std::uint64_t LAA_US = 14'383'616;
constexpr std::string_view LAA_GTA = R"(C:\GTA)";
constexpr std::string_view LAA_EXE = R"(C:\GTA\gta_sa.exe)";
constexpr std::string_view BACKUP = R"(C:\GTA\gta_sa.exe.laa_backup)";

// The defaults describe a header that qualifies for the patch, so a test names just the field it
// wants to spoil.
struct LaaHeader {
  bool mz = true;
  // Stored at 0x3C, the place where a DOS header keeps the offset of the PE signature.
  std::uint32_t pe_offset = 0x80;
  bool pe_signature = true;
  std::uint16_t machine = 0x14C;
  std::uint16_t characteristics = 0x010F;  // LAA (0x20) not set
};

// PE fields are little-endian, so the low byte goes first: 0x014C is stored as 4C 01. The buffer
// must already reach past the last byte written.
void put_u16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
void put_u32(std::string& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The first 4096 bytes of a PE image; the rest of the file is left sparse.
std::string laa_header_bytes(const LaaHeader& h) {
  std::string b(4096, '\0');
  if (h.mz) b.replace(0, 2, "MZ");
  put_u32(b, 0x3C, h.pe_offset);
  // Offsets whose 24 header bytes would not fit in this buffer are only recorded at 0x3C. Without
  // the check, an offset such as 0xFFFFFFF0 would write outside the string.
  if (h.pe_offset < 4096 - 24) {
    // The explicit length keeps the two zero bytes, at which a plain literal would end.
    if (h.pe_signature) b.replace(h.pe_offset, 4, std::string("PE\0\0", 4));
    put_u16(b, h.pe_offset + 4, h.machine);
    // 4 signature bytes plus 18 bytes into the COFF header make 22, so with the default offset the
    // field lies at 0x96.
    put_u16(b, h.pe_offset + 22, h.characteristics);
  }
  return b;
}

class LaaTest : public test::WorldTest {
 protected:
  void make_exe(const LaaHeader& h, std::uint64_t size = LAA_US) const {
    const std::string path = world.native(LAA_EXE);
    stdfs::create_directories(stdfs::path(path).parent_path());
    const std::string head = laa_header_bytes(h);
    // The stream is a temporary that closes with this statement, so the header is written out
    // before resize_file sets the final size and fills the rest with zeros.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(head.data(), static_cast<std::streamsize>(head.size()));
    stdfs::resize_file(path, size);
  }
  bool exists(std::string_view windows_path) const { return stdfs::exists(world.native(windows_path)); }
  // Nothing but gta_sa.exe (and what the test put there) is in the folder.
  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(world.native(LAA_GTA))) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to compare with the expected
    // lists.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(LaaTest, PatchesOnceWithBackupThenReportsAlready) {
  make_exe({});
  const std::string original = world.read_file(LAA_EXE);
  ASSERT_EQ(original.size(), LAA_US);

  EXPECT_EQ(client::patch_large_address_aware(LAA_GTA), LaaOutcome{LaaOutcome::Patched{}});
  // Exact names, so a temporary file left over from the patch would fail the test.
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"gta_sa.exe", "gta_sa.exe.laa_backup"}));
  EXPECT_EQ(world.read_file(BACKUP), original);
  const std::string patched = world.read_file(LAA_EXE);
  ASSERT_EQ(patched.size(), LAA_US);
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < LAA_US; ++i) {
    if (patched[i] != original[i]) changed.push_back(i);
  }
  // One byte differs in the whole file, at 0x96: 0x0F | 0x20 gives 0x2F, and the upper half of the
  // field at 0x97 stays 0x01.
  ASSERT_EQ(changed, std::vector<std::size_t>{0x80 + 22});
  EXPECT_EQ(static_cast<unsigned char>(patched[0x80 + 22]), 0x0F | 0x20);
  EXPECT_EQ(static_cast<unsigned char>(patched[0x80 + 23]), 0x01);

  // The time stamp shows that a second run does not even rewrite the same bytes.
  const auto stamp = stdfs::last_write_time(world.native(LAA_EXE));
  EXPECT_EQ(client::patch_large_address_aware(LAA_GTA), LaaOutcome{LaaOutcome::Already{}});
  EXPECT_EQ(client::patch_large_address_aware(LAA_GTA).name(), "already");
  EXPECT_EQ(stdfs::last_write_time(world.native(LAA_EXE)), stamp);
  EXPECT_EQ(world.read_file(LAA_EXE), patched);
  EXPECT_EQ(world.read_file(BACKUP), original);
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"gta_sa.exe", "gta_sa.exe.laa_backup"}));
}

// A backup that is already there must not be replaced, whatever it holds, and it does not stop the
// patch.
TEST_F(LaaTest, AnExistingBackupIsKept) {
  make_exe({});
  world.write_file(BACKUP, "an older copy");
  EXPECT_EQ(client::patch_large_address_aware(LAA_GTA), LaaOutcome{LaaOutcome::Patched{}});
  EXPECT_EQ(world.read_file(BACKUP), "an older copy");
}

TEST_F(LaaTest, NotTheUsExecutableIsUntouched) {
  struct Case {
    const char* what;
    LaaHeader header;
    std::uint64_t size;
  };
  // Each row spoils one condition. For 0xFFFFFFF0, adding the 24 header bytes in 32 bits would
  // wrap to 8 and seem to fit. An offset of LAA_US - 23 leaves 23 bytes up to the end of the file,
  // one too few.
  const std::vector<Case> cases = {
      {"one byte short", {}, LAA_US - 1},
      {"one byte long", {}, LAA_US + 1},
      {"no MZ", {.mz = false}, LAA_US},
      {"x64 machine", {.machine = 0x8664}, LAA_US},
      {"ARM64 machine", {.machine = 0xAA64}, LAA_US},
      {"huge e_lfanew", {.pe_offset = 0xFFFFFFF0u}, LAA_US},
      {"e_lfanew past the end", {.pe_offset = static_cast<std::uint32_t>(LAA_US - 23)}, LAA_US},
      {"no PE signature", {.pe_signature = false}, LAA_US},
  };
  for (const auto& c : cases) {
    make_exe(c.header, c.size);
    const std::string before = world.read_file(LAA_EXE);
    EXPECT_EQ(client::patch_large_address_aware(LAA_GTA), LaaOutcome{LaaOutcome::SkippedNotUs{}}) << c.what;
    EXPECT_EQ(world.read_file(LAA_EXE), before) << c.what;
    // A skipped file gets no backup either.
    EXPECT_EQ(folder_names(), std::vector<std::string>{"gta_sa.exe"}) << c.what;
  }
}

TEST_F(LaaTest, FailuresCarryTheOsCodeAndLeaveTheExecutable) {
  stdfs::create_directories(world.native(LAA_GTA));
  auto missing = client::patch_large_address_aware(LAA_GTA);
  ASSERT_TRUE(std::holds_alternative<LaaOutcome::Error>(missing.kind));
  EXPECT_EQ(std::get<LaaOutcome::Error>(missing.kind).os_error, 2);
  EXPECT_TRUE(std::get<LaaOutcome::Error>(missing.kind).message.ends_with("(os error 2)"));
  EXPECT_EQ(missing.name(), "error");

  make_exe({});
  const std::string original = world.read_file(LAA_EXE);
  struct Case {
    os::fs::FaultOp op;
    std::string_view path;
    std::int32_t code;
    std::vector<std::string> left;  // what the folder holds afterwards
  };
  // The files left behind show the order of work: read the executable, make the backup, write the
  // temporary file, rename it over the original. A failure in the first two steps leaves no
  // backup, a later one keeps it, and the temporary file is gone in both cases.
  const std::vector<Case> cases = {
      // A running game: the rename over gta_sa.exe fails; the backup was already made.
      {os::fs::FaultOp::Rename, LAA_EXE, 32, {"gta_sa.exe", "gta_sa.exe.laa_backup"}},
      {os::fs::FaultOp::Write, R"(C:\GTA\gta_sa.exe.ruvo-tmp)", 112, {"gta_sa.exe", "gta_sa.exe.laa_backup"}},
      // No backup, no patch.
      {os::fs::FaultOp::Write, BACKUP, 5, {"gta_sa.exe"}},
      {os::fs::FaultOp::Read, LAA_EXE, 33, {"gta_sa.exe"}},
  };
  for (const auto& c : cases) {
    (void)os::fs::remove_file(BACKUP);
    os::fs::inject_fault(c.op, c.path, c.code, -1);
    auto outcome = client::patch_large_address_aware(LAA_GTA);
    // Cleared before the checks, so the fault cannot reach them or the next row, even when an
    // assertion ends the test early.
    os::fs::clear_faults();
    ASSERT_TRUE(std::holds_alternative<LaaOutcome::Error>(outcome.kind)) << c.path;
    EXPECT_EQ(std::get<LaaOutcome::Error>(outcome.kind).os_error, c.code) << c.path;
    EXPECT_EQ(world.read_file(LAA_EXE), original) << c.path;
    EXPECT_EQ(folder_names(), c.left) << c.path;
  }
}

TEST_F(LaaTest, ReadOnlyExecutableIsAccessDenied) {
  make_exe({});
  ASSERT_TRUE(os::fs::set_readonly(LAA_EXE, true));
  auto outcome = client::patch_large_address_aware(LAA_GTA);
  ASSERT_TRUE(std::holds_alternative<LaaOutcome::Error>(outcome.kind));
  EXPECT_EQ(std::get<LaaOutcome::Error>(outcome.kind).os_error, 5);
  // The backup exists, so the refusal comes after that step, unlike the row above where the backup
  // itself fails with code 5.
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"gta_sa.exe", "gta_sa.exe.laa_backup"}));
}

TEST(Pe32Header, OffsetAndReadBackCheck) {
  const std::string plain = laa_header_bytes({});
  EXPECT_TRUE(client::pe32_characteristics_offset(plain).is_pe32_x86);
  EXPECT_EQ(client::pe32_characteristics_offset(plain).characteristics_offset, 0x80u + 22);
  // The image ends exactly after the COFF header's first 24 bytes.
  EXPECT_TRUE(client::pe32_characteristics_offset(plain.substr(0, 0x80 + 24)).is_pe32_x86);
  EXPECT_FALSE(client::pe32_characteristics_offset(plain.substr(0, 0x80 + 23)).is_pe32_x86);
  // The offset field takes bytes 60 to 63, so 63 bytes cut off its last one.
  EXPECT_FALSE(client::pe32_characteristics_offset(plain.substr(0, 63)).is_pe32_x86);

  const std::string laa = laa_header_bytes({.characteristics = 0x0122});
  const std::string x64 = laa_header_bytes({.machine = 0x8664});
  EXPECT_FALSE(client::is_large_address_aware(plain));
  EXPECT_TRUE(client::is_large_address_aware(laa));
  // Anything that is not a 32-bit x86 image passes the read-back check.
  EXPECT_TRUE(client::is_large_address_aware(x64));
  EXPECT_TRUE(client::is_large_address_aware(std::string("hello")));
  // A failed read must not count as a good read-back, although images of other kinds do.
  EXPECT_FALSE(client::is_large_address_aware(std::unexpected(os::IoError::from_code(5))));
}

}  // namespace
}  // namespace ruvo
