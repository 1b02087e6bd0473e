/*
 * Checks the HD texture switch that is stored in patches.json below the game folder. Most tests
 * put a document in place, call `write_hd_textures`, and then compare the raw text as well as what
 * `hd_textures_enabled` reads back. The two treat bad input differently: the reader answers off,
 * while the writer refuses with a text for the player and leaves the file as it was. New text goes
 * through a neighbour ending in `.tmp`, which must be gone afterwards. Injected faults are shared
 * state and have to be cleared between uses.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/hd_textures.h"
#include "os/fs.h"
#include "support/world_fixture.h"

namespace ruvo {
namespace {

namespace fs = os::fs;

constexpr std::string_view GTA = R"(C:\Games\GTA)";
constexpr std::string_view PATCHES = R"(C:\Games\GTA\RUVO\config\patches.json)";
// Compared byte for byte, so it also fixes the layout of a new document: two spaces of indent,
// members in sorted order and no newline at the end.
constexpr std::string_view FRESH_ON = R"({
  "patches": {
    "gfx.hd_textures": {
      "enabled": true
    }
  },
  "version": 1
})";

class HdTexturesTest : public test::WorldTest {
 protected:
  // A failed `ASSERT` leaves the test body at once, so a fault may still be set when the test
  // ends. Clearing here keeps it from reaching the next test.
  void TearDown() override { fs::clear_faults(); }
};

TEST_F(HdTexturesTest, NoFileReadsOffAndSwitchingOnCreatesTheDocument) {
  world.write_file(R"(C:\Games\GTA\gta_sa.exe)", "exe");
  EXPECT_FALSE(install::hd_textures_enabled(GTA));
  // Only the game's exe exists at this point, so the write also has to create the `RUVO\config`
  // folders.
  ASSERT_TRUE(install::write_hd_textures(GTA, true));
  EXPECT_EQ(world.read_file(PATCHES), FRESH_ON);
  EXPECT_TRUE(install::hd_textures_enabled(GTA));
  ASSERT_TRUE(install::write_hd_textures(GTA, false));
  EXPECT_FALSE(install::hd_textures_enabled(GTA));
}

// A link planted at the temporary name is replaced, never written through.
TEST_F(HdTexturesTest, LinkAtTheTemporaryNameIsNeverFollowed) {
  world.write_file(R"(C:\Games\GTA\gta_sa.exe)", "exe");
  world.write_file(R"(C:\Elsewhere\victim.txt)", "keep me");
  ASSERT_TRUE(fs::create_dir_all(R"(C:\Games\GTA\RUVO\config)"));
  ASSERT_TRUE(fs::create_symlink(R"(C:\Elsewhere\victim.txt)", std::string(PATCHES) + ".tmp"));
  ASSERT_TRUE(install::write_hd_textures(GTA, true));
  EXPECT_EQ(world.read_file(R"(C:\Elsewhere\victim.txt)"), "keep me");
  EXPECT_EQ(world.read_file(PATCHES), FRESH_ON);
  // The metadata is that of the entry itself. Reading the content alone would not notice a link
  // moved into place, since it would be read through the link.
  auto meta = fs::symlink_metadata(PATCHES);
  ASSERT_TRUE(meta);
  EXPECT_FALSE(meta->is_reparse_point);
  EXPECT_FALSE(fs::exists(std::string(PATCHES) + ".tmp"));
}

// The dotted key is one member name, not a path through nested objects. `enabled` has to be the
// boolean, so 1 and "true" read as off, and so does a document with trailing text or a missing
// brace.
TEST_F(HdTexturesTest, ReaderAcceptsOnlyTheBooleanTrueOfTheDottedKey) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"patches": {"gfx.hd_textures": {"enabled": true}}})", true},
      {R"({"patches": {"gfx.hd_textures": {"enabled": true, "x": 1}}, "version": 9})", true},
      {R"({"patches": {"gfx.hd_textures": {"enabled": false}}})", false},
      {R"({"patches": {"gfx.hd_textures": {"enabled": "true"}}})", false},
      {R"({"patches": {"gfx.hd_textures": {"enabled": 1}}})", false},
      {R"({"patches": {"gfx.hd_textures": {"enabled": null}}})", false},
      {R"({"patches": {"gfx": {"hd_textures": {"enabled": true}}}})", false},
      {R"({"patches": {"gfx.hd_textures": true}})", false},
      {R"({"patches": [{"gfx.hd_textures": {"enabled": true}}]})", false},
      {R"({"patches": {"gfx.hd_textures": {"enabled": true}}} x)", false},
      {R"({"patches": {"gfx.hd_textures": {"enabled": true}})", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& [text, want] : cases) {
    world.write_file(PATCHES, text);
    EXPECT_EQ(install::hd_textures_enabled(GTA), want) << text;
  }
}

// Numbers must keep their spelling: read as doubles, 18446744073709551615 would lose its last
// digits and 2.50 its zero. The switch object is replaced whole, which is why `quality`
// disappears, while its neighbours stay and members come out sorted.
TEST_F(HdTexturesTest, WriteKeepsOtherMembersAndReplacesTheSwitchObject) {
  world.write_file(PATCHES, R"({"version": 3, "z": [1, 2.50, 1e3],
    "patches": {"other": {"x": 18446744073709551615}, "gfx.hd_textures": {"enabled": false, "quality": "ultra"}}})");
  ASSERT_TRUE(install::write_hd_textures(GTA, true));
  EXPECT_EQ(world.read_file(PATCHES), R"({
  "patches": {
    "gfx.hd_textures": {
      "enabled": true
    },
    "other": {
      "x": 18446744073709551615
    }
  },
  "version": 3,
  "z": [
    1,
    2.50,
    1e3
  ]
})");
}

// Only the unusable `patches` value is replaced. `keep` survives, and no `version` is added to a
// document that already existed.
TEST_F(HdTexturesTest, ANonObjectSwitchGroupIsReplaced) {
  world.write_file(PATCHES, R"({"patches": 5, "keep": true})");
  ASSERT_TRUE(install::write_hd_textures(GTA, true));
  EXPECT_EQ(world.read_file(PATCHES), R"({
  "keep": true,
  "patches": {
    "gfx.hd_textures": {
      "enabled": true
    }
  }
})");
}

// The client's other switches live in the same file: one the launcher cannot read is the
// player's to mend, never a blank page to write the one switch on.
TEST_F(HdTexturesTest, AFileThatIsNoSettingsObjectIsKeptAndTheAnswerSaysWhy) {
  // The messages share their beginning and end; only the reason in the brackets differs.
  const std::string mend = ". 파일을 바로잡거나 지운 뒤 다시 해 주세요.";
  const std::string head = "HD 텍스처 설정 파일(patches.json)을 읽을 수 없어 그대로 두었습니다 (";
  const std::string broken = head + "JSON 형식이 아니거나 중간에 잘린 파일)" + mend;
  const std::string deep = head + "너무 깊이 겹친 JSON)" + mend;
  const std::string not_object = head + "설정 목록이 아닌 JSON)" + mend;
  const std::string mine = R"({"patches": {"mine": {"enabled": true}}, "version": 2})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", broken},
      {"", broken},
      // Cut off while the client was writing it.
      {mine.substr(0, mine.size() - 3), broken},
      {"[1, 2]", not_object},
      {"\"text\"", not_object},
      {"{\"patches\": " + std::string(200, '[') + std::string(200, ']') + "}", deep},
      // A mark that is not at the start is no mark.
      {" \xEF\xBB\xBF" + mine, broken},
  };
  // Each refusal must leave the bytes exactly as they were. The nested row is well-formed JSON but
  // 200 arrays deep, so it gets a reason of its own.
  for (const auto& [before, why] : cases) {
    world.write_file(PATCHES, before);
    auto written = install::write_hd_textures(GTA, true);
    ASSERT_FALSE(written) << before;
    EXPECT_EQ(written.error(), why) << before;
    EXPECT_EQ(world.read_file(PATCHES), before);
    EXPECT_FALSE(fs::exists(std::string(PATCHES) + ".tmp"));
  }
}

// Notepad saves UTF-8 with a byte-order mark: the file is the same settings.
TEST_F(HdTexturesTest, AByteOrderMarkIsNoPartOfTheSettings) {
  world.write_file(PATCHES, "\xEF\xBB\xBF{\"patches\": {\"gfx.hd_textures\": {\"enabled\": true}, \"mine\": 1}}");
  EXPECT_TRUE(install::hd_textures_enabled(GTA));
  // The mark is skipped on reading and not written back.
  ASSERT_TRUE(install::write_hd_textures(GTA, false));
  EXPECT_EQ(world.read_file(PATCHES), R"({
  "patches": {
    "gfx.hd_textures": {
      "enabled": false
    },
    "mine": 1
  }
})");
  EXPECT_FALSE(install::hd_textures_enabled(GTA));
}

TEST_F(HdTexturesTest, FailuresComeBackAsTextsAndLeaveTheFileAlone) {
  const std::string original = R"({"patches": {"mine": 1}})";
  struct Case {
    fs::FaultOp op;
    std::string path;
    std::int32_t code;
    std::string before;  // what precedes the system's text
  };
  // Failing to open or read the existing file puts this advice before the system's text; failures
  // while creating or writing give the system's text alone.
  const std::string unreadable =
      "HD 텍스처 설정 파일(patches.json)을 읽지 못했습니다 (게임을 끄고 다시 해 주세요): ";
  const std::vector<Case> cases = {
      {fs::FaultOp::Open, std::string(PATCHES), os::win::kSharingViolation, unreadable},  // locked
      {fs::FaultOp::Read, std::string(PATCHES), os::win::kAccessDenied, unreadable},
      {fs::FaultOp::CreateDir, R"(C:\Games\GTA\RUVO\config)", os::win::kAccessDenied, ""},
      {fs::FaultOp::Write, std::string(PATCHES), os::win::kAccessDenied, ""},
      // The disk fills up half-way through writing the new text.
      {fs::FaultOp::Write, std::string(PATCHES) + ".tmp", os::win::kDiskFull, ""},
  };
  for (const auto& c : cases) {
    world.write_file(PATCHES, original);
    fs::inject_fault(c.op, c.path, c.code, -1);
    auto written = install::write_hd_textures(GTA, true);
    // Cleared before the checks, so that they and the next row's write run without the fault.
    fs::clear_faults();
    ASSERT_FALSE(written) << c.path;
    EXPECT_EQ(written.error(), c.before + os::IoError::from_code(c.code).text());
    EXPECT_EQ(world.read_file(PATCHES), original);
    EXPECT_FALSE(fs::exists(std::string(PATCHES) + ".tmp"));
  }
  // A locked file reads as off.
  world.write_file(PATCHES, FRESH_ON);
  // The file says on, so an answer of off can only come from the failed open.
  fs::inject_fault(fs::FaultOp::Open, PATCHES, os::win::kSharingViolation, 1);
  EXPECT_FALSE(install::hd_textures_enabled(GTA));
}

// The check for the game sits in the command: `write_hd_textures` itself works in other tests here
// without any gta_sa.exe. No folder and a folder without the exe give the same text, and neither
// creates the file.
TEST_F(HdTexturesTest, CommandNeedsAFolderThatHoldsTheGame) {
  const std::string guard = "GTA 폴더를 먼저 고르세요.";
  auto none = commands::set_hd_textures(std::nullopt, true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), guard);
  auto without_game = commands::set_hd_textures(std::string(GTA), true);
  ASSERT_FALSE(without_game);
  EXPECT_EQ(without_game.error(), guard);
  EXPECT_FALSE(fs::exists(PATCHES));
  world.write_file(R"(C:\Games\GTA\gta_sa.exe)", "exe");
  ASSERT_TRUE(commands::set_hd_textures(std::string(GTA), true));
  EXPECT_TRUE(install::hd_textures_enabled(GTA));
}

}  // namespace
}  // namespace ruvo
