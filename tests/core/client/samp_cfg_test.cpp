/*
 * Covers the helpers around starting the SA-MP client: its settings file, nickname rules, command
 * line, the game folder found through the registry, and the texts of start errors. The settings
 * tests write sa-mp.cfg into a temporary world, call the reader or writer, and compare the file
 * byte for byte. Injected faults show that a failed change leaves the old file in place. The pure
 * string helpers are checked by tables without a world.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/samp_cfg.h"
#include "game/game.h"
#include "game/start_error.h"
#include "os/fs.h"
#include "os/registry.h"
#include "support/world_fixture.h"

namespace ruvo {
namespace {

using test::WorldTest;

constexpr std::string_view SAMP = R"(C:\Users\p\Documents\GTA San Andreas User Files\SAMP)";
constexpr std::string_view CFG = R"(C:\Users\p\Documents\GTA San Andreas User Files\SAMP\sa-mp.cfg)";

// The default file, built line by line so that it does not share its text with the code.
std::string default_cfg() {
  // Ten lines with 131 characters of text and ten two-byte endings give the 151 bytes checked
  // below.
  const std::vector<std::string> lines = {
      "pagesize=10",       "fpslimit=60",      "multicore=1",  "timestamp=0",
      "audiomsgoff=0",     "directmode=0",     "nonametagstatus=0",
      "fontface=\"Arial\"", "fontweight=0",     "disableheadmove=0",
  };
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

TEST_F(WorldTest, EnsureSampUserFolderWritesTheDefaultOnce) {
  const std::string user = R"(C:\Users\p\Documents\GTA San Andreas User Files)";
  ASSERT_TRUE(client::ensure_samp_user_folder(user).has_value());
  // The nested folder is made along with SAMP itself; the file is written beside it.
  EXPECT_TRUE(os::fs::is_dir(user + R"(\SAMP\screens)"));
  const std::string written = world.read_file(CFG);
  EXPECT_EQ(written.size(), 151u);
  EXPECT_EQ(written, default_cfg());

  // An existing file keeps its content byte for byte.
  const std::string mine = "fpslimit=30\nfontface=\"\xB1\xBC\xB8\xB2\"\n";  // not UTF-8 on purpose
  // The text also uses bare line feeds and lacks most default keys, so re-encoding, converting the
  // endings or filling in defaults would each show up in the comparison.
  world.write_file(CFG, mine);
  ASSERT_TRUE(client::ensure_samp_user_folder(user).has_value());
  EXPECT_EQ(world.read_file(CFG), mine);
}

TEST_F(WorldTest, EnsureSampUserFolderReportsAFolderItCannotCreate) {
  // A file where the SAMP folder should be.
  const std::string user = R"(C:\User Files)";
  // A file of that name blocks the folder. The call has to return the error and must not clear the
  // way by removing the file.
  world.write_file(user + R"(\SAMP)", "x");
  EXPECT_FALSE(client::ensure_samp_user_folder(user).has_value());
  EXPECT_EQ(world.read_file(user + R"(\SAMP)"), "x");
}

TEST(CfgLineKey, Table) {
  // The key is the text before the first "=", with blanks trimmed. A line that starts with "=" has
  // an empty key, while a line without "=" has none, and callers can tell the two apart.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"fpslimit=60", "fpslimit"},
      {"  FPSLimit = 30", "fpslimit"},
      {"\tFpsLimit\t=", "fpslimit"},
      {"a=b=c", "a"},
      {"=60", ""},
      {"no key here", std::nullopt},
      {"", std::nullopt},
      {"\xC3\x84rger=1", "\xC3\x84rger"},  // only ASCII letters are lower-cased
  };
  for (const auto& [line, key] : cases) EXPECT_EQ(client::cfg_line_key(line), key) << line;
}

TEST_F(WorldTest, ReadFpsLimitTable) {
  struct Case {
    std::string content;
    std::uint32_t fps;
  };
  // Only 30 and 60 are accepted values, and everything else falls back to 60. The digits must fill
  // the whole value apart from surrounding blanks; a leading plus is allowed, a minus is not.
  // 4294967326 is 2^32 + 30, so a parser that wrapped would wrongly return 30. One invalid UTF-8
  // byte anywhere discards the whole file, even when a good line comes before it. Since 60 is also
  // the fallback, a row proving that a form is accepted should use 30.
  const std::vector<Case> cases = {
      {"pagesize=10\r\nFPSLimit = 30\r\n", 30},
      {"fpslimit=30\nfpslimit=60\n", 30},   // only the first line counts
      {"fpslimit=60\nfpslimit=30\n", 60},
      {"fpslimit=45\n", 60},
      {"fpslimit=\n", 60},
      {"fpslimit=+30\n", 30},
      {"fpslimit=-30\n", 60},
      {"fpslimit=+\n", 60},
      {"fpslimit=30fps\n", 60},
      {"fpslimit=4294967326\n", 60},  // 30 after a 32-bit wrap: an overflow is not 30
      {"fpslimit = 30 ", 30},         // no final line ending
      {"fpslimit=030\r\n", 30},
      {"fpslimit 30\n", 60},
      {"", 60},
      {"fpslimit=30\n\xFF\xFE\n", 60},  // not UTF-8: read as empty
      {"\xEF\xBB\xBF" "fpslimit=30\r\n", 30},  // saved by Notepad: the mark is no part of the key
  };
  for (const Case& c : cases) {
    world.write_file(CFG, c.content);
    EXPECT_EQ(client::read_fps_limit(SAMP), c.fps) << c.content;
  }
  ASSERT_TRUE(os::fs::remove_file(CFG).has_value());
  // A missing file reads like an empty one.
  EXPECT_EQ(client::read_fps_limit(SAMP), 60u);
}

TEST_F(WorldTest, SetFpsLimitRewritesOnlyTheFpsLines) {
  struct Case {
    std::string before;
    std::uint32_t fps;
    std::string after;
  };
  // The file is split into lines and joined again with one ending. Bare line feeds are kept when
  // the file has nothing else, while a mixed or empty file gets "\r\n". Each fps line is replaced
  // whole, so its spacing and capitals are lost, and the duplicates are changed too, so that no
  // old value remains further down. With no fps line, the new one goes to the end.
  const std::vector<Case> cases = {
      {"pagesize=10\r\nFPSLimit = 30\r\nfontface=\"Arial\"\r\n", 60,
       "pagesize=10\r\nfpslimit=60\r\nfontface=\"Arial\"\r\n"},
      {"fpslimit=30\r\nx=1\r\nfpslimit=60\r\n", 30, "fpslimit=30\r\nx=1\r\nfpslimit=30\r\n"},
      // Line feeds only and no fps line: the new line is appended with a line feed.
      {"pagesize=10\nmulticore=1\n", 30, "pagesize=10\nmulticore=1\nfpslimit=30\n"},
      // Mixed endings become "\r\n" throughout; a missing final ending is added.
      {"a=1\nb=2\r\nfpslimit=60", 30, "a=1\r\nb=2\r\nfpslimit=30\r\n"},
      {"a=1\n\nb=2\n", 60, "a=1\n\nb=2\nfpslimit=60\n"},
      // A lone carriage return stays inside its line.
      {"a=1\rb=2\n", 30, "a=1\rb=2\nfpslimit=30\n"},
      {"", 60, "fpslimit=60\r\n"},
      {"\xED\x95\x9C=1\n", 30, "\xED\x95\x9C=1\nfpslimit=30\n"},
      // Notepad's byte-order mark stays where it was; the line after it is still the fps line.
      {"\xEF\xBB\xBF" "fpslimit=30\r\npagesize=10\r\n", 60, "\xEF\xBB\xBF" "fpslimit=60\r\npagesize=10\r\n"},
  };
  for (const Case& c : cases) {
    world.write_file(CFG, c.before);
    ASSERT_TRUE(client::set_fps_limit(SAMP, c.fps).has_value()) << c.before;
    EXPECT_EQ(world.read_file(CFG), c.after) << c.before;
    // The new text goes through a temporary file beside the target, which must be gone after the
    // rename.
    EXPECT_FALSE(os::fs::exists(std::string(SAMP) + R"(\sa-mp.cfg.tmp)"));
    // Reading back ties the writer to the reader, including the mark at the start and repeated
    // lines.
    EXPECT_EQ(client::read_fps_limit(SAMP), c.fps);
  }
}

TEST_F(WorldTest, SetFpsLimitCreatesAMissingFileAndFolder) {
  // Nothing was written beforehand, so the folder is missing too. The result is the single fps
  // line, not the full default file that ensure_samp_user_folder writes.
  ASSERT_TRUE(client::set_fps_limit(SAMP, 60).has_value());
  EXPECT_EQ(world.read_file(CFG), "fpslimit=60\r\n");
}

TEST_F(WorldTest, SetFpsLimitLeavesUnknownFormsAlone) {
  // A legacy code page (CP949 bytes of a Korean font name).
  const std::string legacy = "fpslimit=60\r\nfontface=\"\xB1\xBC\xB8\xB2\"\r\n";
  world.write_file(CFG, legacy);
  auto r = client::set_fps_limit(SAMP, 30);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "sa-mp.cfg is not UTF-8/ASCII; not touching it");
  EXPECT_EQ(world.read_file(CFG), legacy);
  EXPECT_FALSE(os::fs::exists(std::string(SAMP) + R"(\sa-mp.cfg.tmp)"));

  // The file is still the legacy one here, yet the error is about the value: a bad fps is reported
  // ahead of the encoding. 29 and 45 show that nothing is rounded to a permitted value.
  for (const std::uint32_t fps : {0u, 29u, 45u, 120u}) {
    auto bad = client::set_fps_limit(SAMP, fps);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(), "fps must be 30 or 60");
    EXPECT_EQ(bad.error().kind, os::ErrorKind::InvalidInput);
  }
  EXPECT_EQ(world.read_file(CFG), legacy);
}

TEST_F(WorldTest, SetFpsLimitReturnsReadAndRenameFailures) {
  world.write_file(CFG, "fpslimit=60\r\n");
  // A file that exists but cannot be read must not be taken for a missing one, or the save would
  // replace all its settings with a single line.
  os::fs::inject_fault(os::fs::FaultOp::Read, CFG, os::win::kSharingViolation);
  auto r = client::set_fps_limit(SAMP, 30);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, os::win::kSharingViolation);
  EXPECT_EQ(world.read_file(CFG), "fpslimit=60\r\n");

  // The fault is set on both ends of the rename. The next call is expected to get past the read,
  // so the fault injected above must be spent by then.
  os::fs::inject_fault(os::fs::FaultOp::Rename, std::string(SAMP) + R"(\sa-mp.cfg.tmp)",
                       os::win::kAccessDenied);
  os::fs::inject_fault(os::fs::FaultOp::Rename, CFG, os::win::kAccessDenied);
  r = client::set_fps_limit(SAMP, 30);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, os::win::kAccessDenied);
  EXPECT_EQ(world.read_file(CFG), "fpslimit=60\r\n");  // the old file stays
}

TEST(RewriteFpslimitLines, ReplacesEveryFpsLineAndSetsTheFlag) {
  const std::vector<std::string> lines = {"a=1", " FPSLIMIT=30", "b", "fpslimit = 60"};
  bool found = false;
  // The indented and spaced forms are replaced by the given text as a whole, and lines with other
  // keys, or without one, keep their place.
  EXPECT_EQ(client::rewrite_fpslimit_lines(lines, "fpslimit=60", found),
            (std::vector<std::string>{"a=1", "fpslimit=60", "b", "fpslimit=60"}));
  EXPECT_TRUE(found);
  // Reset by hand, so the check below shows that a list without a match does not set the flag;
  // "fps" alone is a different key.
  found = false;
  const std::vector<std::string> none = {"a=1", "fps=30"};
  EXPECT_EQ(client::rewrite_fpslimit_lines(none, "fpslimit=60", found), none);
  EXPECT_FALSE(found);
}

TEST(Nickname, Table) {
  // Names have 3 to 24 characters, both ends included. Besides ASCII letters and digits the rows
  // accept _ [ ] . $ @ = ( and ), while blanks, hyphens and letters outside ASCII are refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ab", false},
      {"abc", true},
      {"John_Smith", true},
      {"[AB]Player.01", true},
      {"a$b@c=d(e)", true},
      {std::string(24, 'x'), true},
      {std::string(25, 'x'), false},
      {"John Smith", false},
      {"John-Smith", false},
      {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD_Ivanov", false},  // Cyrillic
      {"\xEA\xB9\x80_Player", false},                      // Korean
      {"", false},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(client::is_valid_nickname(name), valid) << name;
}

TEST(SampClientArgs, OrderAndPort) {
  EXPECT_EQ(client::samp_client_args("John_Smith", "127.0.0.1", 7777),
            (std::vector<std::string>{"-c", "-n", "John_Smith", "-h", "127.0.0.1", "-p", "7777"}));
  // The port is the last argument, written in plain decimal, and both ends of the 16-bit range
  // pass through unchanged.
  EXPECT_EQ(client::samp_client_args("a", "h", 0).back(), "0");
  EXPECT_EQ(client::samp_client_args("a", "h", 65535).back(), "65535");
}

TEST(VorbisDll, Table) {
  // The whole name is compared without regard to case, so a longer name that merely contains one
  // of the two does not match.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"vorbis.dll", true}, {"VorbisFile.DLL", true}, {"vorbis.dll.bak", false},
      {"vorbisenc.dll", false}, {"xvorbis.dll", false}, {"", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(client::is_vorbis_dll(name), want) << name;
}

TEST_F(WorldTest, GtaDirFromSampRegistry) {
  using namespace os::registry;
  // This object says where to look and is no snapshot: the same one gives different answers below
  // as the registry and the files change.
  const game::SampRegistry registry = game::samp_registry();
  EXPECT_EQ(game::gta_dir_from_samp_registry(registry), std::nullopt);  // no key

  // The value names samp.exe, yet the folder is still found later, because only its parent folder
  // is used and gta_sa.exe is then looked for in there.
  ASSERT_TRUE(set_value(Hive::CurrentUser, View::Default, "Software\\SAMP", "gta_sa_exe",
                        Value::sz(R"(C:\Games\GTA\samp.exe)")).has_value());
  EXPECT_EQ(game::gta_dir_from_samp_registry(registry), std::nullopt);  // gta_sa.exe missing
  world.write_file(R"(C:\Games\GTA\gta_sa.exe)", "MZ");
  EXPECT_EQ(game::gta_dir_from_samp_registry(registry), std::optional<std::string>(R"(C:\Games\GTA)"));

  // A folder named gta_sa.exe is not the game.
  ASSERT_TRUE(set_value(Hive::CurrentUser, View::Default, "Software\\SAMP", "gta_sa_exe",
                        Value::sz(R"(C:\Other\gta_sa.exe)")).has_value());
  ASSERT_TRUE(os::fs::create_dir_all(R"(C:\Other\gta_sa.exe)").has_value());
  // The earlier C:\Games\GTA still holds a game file, but only the current value counts.
  EXPECT_EQ(game::gta_dir_from_samp_registry(registry), std::nullopt);

  // No parent folder, and a value that is not text.
  ASSERT_TRUE(set_value(Hive::CurrentUser, View::Default, "Software\\SAMP", "gta_sa_exe",
                        Value::sz("gta_sa.exe")).has_value());
  // A bare file name gives no folder to search.
  EXPECT_EQ(game::gta_dir_from_samp_registry(registry), std::nullopt);
  ASSERT_TRUE(set_value(Hive::CurrentUser, View::Default, "Software\\SAMP", "gta_sa_exe", Value::dw(1)).has_value());
  EXPECT_EQ(game::gta_dir_from_samp_registry(registry), std::nullopt);
}

TEST(StartErrorDisplay, Table) {
  EXPECT_EQ((game::StartError{game::StartError::AlreadyRunning{}}).display(), "gta_sa.exe 가 이미 실행 중입니다. 게임을 완전히 종료한 뒤 다시 시작하세요.");
  EXPECT_EQ((game::StartError{game::StartError::InvalidName{}}).display(), "닉네임이 올바르지 않습니다. SA-MP 닉네임을 Firstname_Lastname 형식으로 입력하세요.");
  // The last two kinds carry their own text: a step error shows the one it was built with, and a
  // failed process start shows the system's error text with nothing added.
  const auto step = game::new_launch_error("registry", "player_name_write", "step text");
  EXPECT_EQ((game::StartError{game::StartError::Step{step}}).display(), "step text");
  const auto io = os::IoError::from_code(os::win::kAccessDenied);
  EXPECT_EQ((game::StartError{game::StartError::ProcessStartFailed{io}}).display(), io.text());
}

}  // namespace
}  // namespace ruvo
