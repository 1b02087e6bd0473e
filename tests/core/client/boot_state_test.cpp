/*
 * Checks how the launcher reads and resets the game client's crash bookkeeping, and how it handles
 * the client's fullscreen setting and debug log path. The boot state can lie in the GTA folder or
 * under LOCALAPPDATA; one rule picks the copy, and both the summary and the reset follow it. A
 * reset deletes the graphics marker files first and rewrites the boot state afterwards, so a
 * failure on the way leaves the later steps undone. Rewrites of either JSON file keep foreign keys
 * and the written form of numbers, and a file that cannot be understood is left as it is. File
 * times and injected faults drive the cases that depend on age or on a failing system call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/boot_state.h"
#include "client/cef_cache.h"
#include "os/fs.h"
#include "support/world_fixture.h"

namespace ruvo {
namespace {

namespace fs = os::fs;

constexpr std::string_view BOOT_GTA = R"(C:\Games\GTA)";
constexpr std::string_view BOOT_LOCAL = R"(C:\Users\p\AppData\Local)";
constexpr std::string_view GTA_BOOT = R"(C:\Games\GTA\RUVO\logs\boot_state.json)";
constexpr std::string_view LOCAL_BOOT = R"(C:\Users\p\AppData\Local\RUVO\boot_state.json)";
constexpr std::string_view MARKERS = R"(C:\Games\GTA\RUVO\config)";
constexpr std::string_view GAME_RUNNING = "게임을 끈 뒤 다시 누르세요";
constexpr std::string_view RESET_FAILED_PREFIX = "초기화하지 못했습니다: ";

class BootStateTest : public test::WorldTest {
 protected:
  void SetUp() override { world.set_env("LOCALAPPDATA", std::string(BOOT_LOCAL)); }
  // The time is set after the write, since writing would stamp the file with the current time.
  // Tests use it to decide which copy of the boot state is the newer one.
  void write_at(std::string_view path, std::string_view content, fs::FileTime time) {
    world.write_file(path, content);
    ASSERT_TRUE(fs::set_last_write(path, time).has_value());
  }
};

// File times count 100-nanosecond steps, 10,000,000 to the second, so this is 1,700,000,000
// seconds after the Unix epoch and T2 is exactly one second later.
constexpr fs::FileTime T1 = fs::UNIX_EPOCH_AS_FILETIME + 1'700'000'000ULL * 10'000'000ULL;
constexpr fs::FileTime T2 = T1 + 10'000'000ULL;

// The GTA copy is chosen over a usable LOCALAPPDATA only when it exists and the local copy is
// missing or strictly older. Equal times, or no file at all, give the local path. With
// LOCALAPPDATA unset or empty the GTA path is the answer whatever files exist, even when only a
// local copy was written.
TEST_F(BootStateTest, PathPicksTheCopyToUse) {
  struct Case {
    const char* what;
    std::optional<fs::FileTime> gta, local;
    std::optional<std::string> env;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {"only local", std::nullopt, T1, std::string(BOOT_LOCAL), LOCAL_BOOT},
      {"only gta", T1, std::nullopt, std::string(BOOT_LOCAL), GTA_BOOT},
      {"same time", T1, T1, std::string(BOOT_LOCAL), LOCAL_BOOT},
      {"gta newer", T2, T1, std::string(BOOT_LOCAL), GTA_BOOT},
      {"local newer", T1, T2, std::string(BOOT_LOCAL), LOCAL_BOOT},
      {"neither", std::nullopt, std::nullopt, std::string(BOOT_LOCAL), LOCAL_BOOT},
      {"no LOCALAPPDATA", T1, T2, std::nullopt, GTA_BOOT},
      {"empty LOCALAPPDATA", std::nullopt, T2, std::string(), GTA_BOOT},
  };
  for (const Case& c : cases) {
    // Each case gets its own world, so a copy written for one case cannot decide the next.
    test::TempWorld w;
    w.set_env("LOCALAPPDATA", c.env);
    if (c.gta) {
      w.write_file(GTA_BOOT, "{}");
      ASSERT_TRUE(fs::set_last_write(GTA_BOOT, *c.gta).has_value());
    }
    if (c.local) {
      w.write_file(LOCAL_BOOT, "{}");
      ASSERT_TRUE(fs::set_last_write(LOCAL_BOOT, *c.local).has_value());
    }
    EXPECT_EQ(client::boot_state_path(BOOT_GTA), c.expected) << c.what;
  }
}

// Parsing never fails: text that is not one complete JSON object gives the empty summary, and a
// field of the wrong type or range falls back to its own default without spoiling the others.
TEST(BootStateSummary, ParsesWhatTheInterfaceShows) {
  std::string korean_stage;  // 100 three-byte characters
  // The stage is cut at 64 characters, not bytes, so this 300-byte string must come back as 64 * 3
  // = 192 bytes with no character split.
  for (int i = 0; i < 100; ++i) korean_stage += "\xEA\xB0\x80";
  struct Case {
    std::string content;
    client::BootStateSummary expected;
  };
  // Only integers written as such count: 1.0 and 2e0 read as 0 although their values are whole.
  // safe_level must not exceed 2, so 3 becomes 0 and is not clamped. early_crashes takes the full
  // unsigned 64-bit range: 18446744073709551615 is kept, one more reads as 0. Of a repeated key,
  // the last value wins.
  const std::vector<Case> cases = {
      {R"({"stage":"cef_init","early_crashes":5,"safe_level":2})", {"cef_init", 5, 2}},
      {R"({"safe_level":1})", {"", 0, 1}},
      {R"({"safe_level":3})", {"", 0, 0}},
      {R"({"safe_level":-1})", {"", 0, 0}},
      {R"({"safe_level":1.5})", {"", 0, 0}},
      {R"({"safe_level":1.0})", {"", 0, 0}},
      {R"({"safe_level":"1"})", {"", 0, 0}},
      {R"({"safe_level":18446744073709551616})", {"", 0, 0}},
      {R"({"early_crashes":18446744073709551615})", {"", 18446744073709551615ULL, 0}},
      {R"({"early_crashes":18446744073709551616})", {"", 0, 0}},
      {R"({"early_crashes":-3,"stage":7})", {"", 0, 0}},
      {R"({"early_crashes":2e0})", {"", 0, 0}},
      {"{\"stage\":\"" + std::string(100, 'x') + "\"}", {std::string(64, 'x'), 0, 0}},
      {"{\"stage\":\"" + korean_stage + "\"}", {korean_stage.substr(0, 64 * 3), 0, 0}},
      {R"({"safe_level":1,"safe_level":2})", {"", 0, 2}},
      {R"([{"safe_level":2}])", {"", 0, 0}},
      {R"({"safe_level":2)", {"", 0, 0}},
      // Notepad's byte-order mark is no part of the text; only one, only at the start.
      {"\xEF\xBB\xBF{\"safe_level\":2}", {"", 0, 2}},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"safe_level\":2}", {"", 0, 0}},
      {" \xEF\xBB\xBF{\"safe_level\":2}", {"", 0, 0}},
      {R"({"safe_level":2} x)", {"", 0, 0}},
      {"", {"", 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client::parse_boot_state(c.content), c.expected) << c.content;
  }
}

TEST_F(BootStateTest, SummaryReadsTheChosenCopy) {
  // With neither file present the summary is the default one, not an error.
  EXPECT_EQ(client::read_boot_state_summary(BOOT_GTA), client::BootStateSummary{});
  write_at(GTA_BOOT, R"({"stage":"gta","safe_level":1})", T2);
  write_at(LOCAL_BOOT, R"({"stage":"local","safe_level":2,"early_crashes":4})", T1);
  EXPECT_EQ(client::read_boot_state_summary(BOOT_GTA), (client::BootStateSummary{"gta", 0, 1}));
  // Moving the local copy to T2 makes the two times equal, and a tie goes to the local copy, so
  // the same call now reports the other file.
  ASSERT_TRUE(fs::set_last_write(LOCAL_BOOT, T2).has_value());
  EXPECT_EQ(client::read_boot_state_summary(BOOT_GTA), (client::BootStateSummary{"local", 4, 2}));
}

// A marker name is gfx_, then at least one lowercase letter or digit, then _skips, _strikes or
// _running, and nothing after it. A further underscore in the middle part, a capital letter or
// text before gfx_ rules the name out. The rule has to be this tight because a reset deletes the
// files that match it.
TEST(GfxMarkerName, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"gfx_ab12_skips", true},  {"gfx_0_running", true},   {"gfx_x_strikes", true},
      {"gfx__skips", false},     {"gfx_AB_skips", false},   {"gfx_a_b_skips", false},
      {"gfx_a_skips.bak", false}, {"gfx_a_skip", false},    {"gfx_a", false},
      {"gfx_a_", false},         {"GFX_a_skips", false},    {"xgfx_a_skips", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(client::is_gfx_marker_name(name), expected) << name;
}

TEST_F(BootStateTest, MarkersAreRegularFilesWithMarkerNames) {
  const std::string dir(MARKERS);
  for (const char* name : {"gfx_a_skips", "gfx_b_strikes", "gfx_c_running", "gfx_d_skips", "gfx_A_skips",
                           "other.txt"}) {
    world.write_file(dir + "\\" + name, "1");
  }
  // The folder and the symbolic link below both have valid marker names, so only their file type
  // can keep them off the list.
  ASSERT_TRUE(fs::create_dir(dir + R"(\gfx_e_skips)").has_value());
  world.write_file(R"(C:\outside\target)", "keep");
  ASSERT_TRUE(fs::create_symlink(R"(C:\outside\target)", dir + R"(\gfx_f_skips)").has_value());

  const std::vector<std::string> all = {dir + R"(\gfx_a_skips)", dir + R"(\gfx_b_strikes)",
                                        dir + R"(\gfx_c_running)", dir + R"(\gfx_d_skips)"};
  EXPECT_EQ(client::list_gfx_markers(BOOT_GTA, false), all);
  const std::vector<std::string> skips = {dir + R"(\gfx_a_skips)", dir + R"(\gfx_d_skips)"};
  // The second argument narrows the list to the _skips markers, here two of the four.
  EXPECT_EQ(client::list_gfx_markers(BOOT_GTA, true), skips);
  EXPECT_TRUE(client::has_gfx_skip_markers(BOOT_GTA));
  // A GTA folder that does not exist simply has no markers.
  EXPECT_FALSE(client::has_gfx_skip_markers(R"(C:\Elsewhere)"));

  auto reset = client::reset_safe_mode(BOOT_GTA, false);
  ASSERT_TRUE(reset.has_value()) << reset.error();
  // files counts the markers deleted. boot is false because there was no boot state to rewrite,
  // which is no failure.
  EXPECT_EQ(reset->files, 4u);
  EXPECT_FALSE(reset->boot);
  EXPECT_TRUE(client::list_gfx_markers(BOOT_GTA, false).empty());
  // What is not a marker stays, the link included, and the link's target is untouched.
  EXPECT_TRUE(fs::is_file(dir + R"(\gfx_A_skips)"));
  EXPECT_TRUE(fs::is_dir(dir + R"(\gfx_e_skips)"));
  EXPECT_TRUE(fs::symlink_metadata(dir + R"(\gfx_f_skips)").has_value());
  EXPECT_EQ(world.read_file(R"(C:\outside\target)"), "keep");
}

// The reset sets safe_level, early_crashes and probation to 0, even where probation was true, and
// writes the object compactly with its keys sorted.
TEST_F(BootStateTest, ResetRewritesTheBootStateExactly) {
  world.write_file(std::string(MARKERS) + R"(\gfx_ab12_skips)", "");
  // Numbers the launcher does not change come back as written, whatever their form.
  write_at(LOCAL_BOOT,
           "{\"safe_level\": 2, \"early_crashes\": 5, \"probation\": true, \"pid\": 1234,\n"
           " \"zoom\": 1.50, \"big\": 18446744073709551615, \"huge\": 123456789012345678901234567890,\n"
           " \"e\": 1e3, \"neg\": -0, \"n\": -12, \"exit\": {\"code\": -1073741819, \"at\": 1.0E-7},\n"
           " \"list\": [0.10, [], {}], \"stage\": \"\\u00e9\\\"\\n\", \"\xEA\xB0\x80\": null}\n",
           T1);
  auto reset = client::reset_safe_mode(BOOT_GTA, false);
  ASSERT_TRUE(reset.has_value()) << reset.error();
  EXPECT_EQ(reset->files, 1u);
  EXPECT_TRUE(reset->boot);
  EXPECT_EQ(world.read_file(LOCAL_BOOT),
            "{\"big\":18446744073709551615,\"e\":1e3,\"early_crashes\":0,"
            "\"exit\":{\"at\":1.0E-7,\"code\":-1073741819},\"huge\":123456789012345678901234567890,"
            "\"list\":[0.10,[],{}],\"n\":-12,\"neg\":-0,\"pid\":1234,\"probation\":0,\"safe_level\":0,"
            "\"stage\":\"\xC3\xA9\\\"\\n\",\"zoom\":1.50,\"\xEA\xB0\x80\":null}");
  // No temporary file may be left beside the boot state after a successful write.
  EXPECT_FALSE(fs::exists(std::string(LOCAL_BOOT) + ".tmp"));
  EXPECT_EQ(client::parse_boot_state(world.read_file(LOCAL_BOOT)), (client::BootStateSummary{"\xC3\xA9\"\n", 0, 0}));
}

TEST_F(BootStateTest, ResetOfTheDocumentedExample) {
  write_at(GTA_BOOT, R"({"safe_level": 2, "early_crashes": 5, "probation": true, "pid": 1234})", T1);
  // Without LOCALAPPDATA the GTA copy is the one in use, so that is the file the reset has to
  // rewrite.
  world.set_env("LOCALAPPDATA", std::nullopt);
  auto reset = client::reset_safe_mode(BOOT_GTA, false);
  ASSERT_TRUE(reset.has_value());
  EXPECT_EQ(reset->files, 0u);
  EXPECT_TRUE(reset->boot);
  EXPECT_EQ(world.read_file(GTA_BOOT), R"({"early_crashes":0,"pid":1234,"probation":0,"safe_level":0})");
}

TEST_F(BootStateTest, ResetWithoutABootStateClearsTheMarkers) {
  world.write_file(std::string(MARKERS) + R"(\gfx_a_skips)", "");
  auto none = client::reset_safe_mode(BOOT_GTA, false);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->files, 1u);
  EXPECT_FALSE(none->boot);
}

// A boot state the launcher cannot rewrite still holds the safe level the client reads: the
// reset says it did not reset, and why, and leaves the file to the player.
TEST_F(BootStateTest, ResetThatCannotRewriteTheBootStateSaysSo) {
  const std::string head = std::string(RESET_FAILED_PREFIX) +
                           "안전 모드 기록 파일(boot_state.json)을 읽을 수 없어 그대로 두었습니다 (";
  const std::string mend = ". 파일을 바로잡거나 지운 뒤 다시 해 주세요.";
  // One object around 100 arrays is well-formed JSON, so this case is refused for its depth alone
  // and gets its own explanation.
  const std::string too_deep = R"({"safe_level":2,"x":)" + std::string(100, '[') + std::string(100, ']') + "}";
  // Three causes are told apart: valid JSON that is not an object, text that is not JSON or breaks
  // off, and nesting that is too deep.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1,2]", head + "설정 목록이 아닌 JSON)" + mend},
      {"\"text\"", head + "설정 목록이 아닌 JSON)" + mend},
      {"{\"safe_level\":", head + "JSON 형식이 아니거나 중간에 잘린 파일)" + mend},
      {too_deep, head + "너무 깊이 겹친 JSON)" + mend},
  };
  for (const auto& [content, text] : cases) {
    write_at(LOCAL_BOOT, content, T1);
    auto reset = client::reset_safe_mode(BOOT_GTA, false);
    ASSERT_FALSE(reset.has_value()) << content;
    EXPECT_EQ(reset.error(), text);
    // The file must be byte for byte what it was, since the message tells the player to mend or
    // delete it.
    EXPECT_EQ(world.read_file(LOCAL_BOOT), content);
  }
  // Nor is a file that is there but cannot be read a reset one.
  write_at(LOCAL_BOOT, R"({"safe_level":2})", T1);
  fs::inject_fault(fs::FaultOp::Read, LOCAL_BOOT, os::win::kSharingViolation);
  auto locked = client::reset_safe_mode(BOOT_GTA, false);
  // The fault is cleared before the test reads the same path again below.
  fs::clear_faults();
  ASSERT_FALSE(locked.has_value());
  // When the read itself fails, the system's own message follows the prefix instead of the
  // sentence about an unreadable file.
  EXPECT_EQ(locked.error(), std::string(RESET_FAILED_PREFIX) + os::IoError::from_code(os::win::kSharingViolation).text());
  EXPECT_EQ(world.read_file(LOCAL_BOOT), R"({"safe_level":2})");
}

TEST_F(BootStateTest, ResetReadsABootStateSavedWithAByteOrderMark) {
  write_at(LOCAL_BOOT, "\xEF\xBB\xBF{\"safe_level\": 2, \"early_crashes\": 3, \"stage\": \"cef_init\"}", T1);
  EXPECT_EQ(client::read_boot_state_summary(BOOT_GTA), (client::BootStateSummary{"cef_init", 3, 2}));
  auto reset = client::reset_safe_mode(BOOT_GTA, false);
  ASSERT_TRUE(reset.has_value()) << reset.error();
  EXPECT_TRUE(reset->boot);
  // The byte-order mark is not written back. probation was not in the file and is added as 0, so
  // all three fields are present after a reset.
  EXPECT_EQ(world.read_file(LOCAL_BOOT),
            R"({"early_crashes":0,"probation":0,"safe_level":0,"stage":"cef_init"})");
}

TEST_F(BootStateTest, ResetRefusesWhileTheGameRuns) {
  const std::string marker = std::string(MARKERS) + R"(\gfx_a_skips)";
  world.write_file(marker, "");
  write_at(LOCAL_BOOT, R"({"safe_level":2})", T1);
  // The second argument says that the game is running. The refusal comes before any change: both
  // the marker and the boot state are still there afterwards.
  auto reset = client::reset_safe_mode(BOOT_GTA, true);
  ASSERT_FALSE(reset.has_value());
  EXPECT_EQ(reset.error(), GAME_RUNNING);
  EXPECT_TRUE(fs::is_file(marker));
  EXPECT_EQ(world.read_file(LOCAL_BOOT), R"({"safe_level":2})");
}

TEST_F(BootStateTest, ResetFailuresCarryTheCause) {
  const std::string dir(MARKERS);
  world.write_file(dir + R"(\gfx_a_skips)", "");
  world.write_file(dir + R"(\gfx_b_skips)", "");
  write_at(LOCAL_BOOT, R"({"safe_level":2})", T1);
  // Error 32 is the sharing violation Windows reports for a file another process holds open. It is
  // set on the second marker, so the first has already been deleted when the reset stops.
  fs::inject_fault(fs::FaultOp::Remove, dir + R"(\gfx_b_skips)", os::win::kSharingViolation);
  auto reset = client::reset_safe_mode(BOOT_GTA, false);
  ASSERT_FALSE(reset.has_value());
  EXPECT_TRUE(reset.error().starts_with(RESET_FAILED_PREFIX)) << reset.error();
  EXPECT_TRUE(reset.error().ends_with("(os error 32)")) << reset.error();
  // The marker before the failure stays deleted; the boot state is not reached.
  EXPECT_FALSE(fs::exists(dir + R"(\gfx_a_skips)"));
  EXPECT_EQ(world.read_file(LOCAL_BOOT), R"({"safe_level":2})");

  // The retry is expected to get past the remaining marker and fail on the last step, the rename
  // that puts the new boot state in place. The old content must then still be readable, as the new
  // text never replaced it.
  fs::inject_fault(fs::FaultOp::Rename, LOCAL_BOOT, os::win::kAccessDenied);
  auto failed_write = client::reset_safe_mode(BOOT_GTA, false);
  ASSERT_FALSE(failed_write.has_value());
  EXPECT_EQ(failed_write.error(), std::string(RESET_FAILED_PREFIX) + "Access is denied. (os error 5)");
  EXPECT_EQ(world.read_file(LOCAL_BOOT), R"({"safe_level":2})");
}

constexpr std::string_view CEF = R"(C:\Users\p\Documents\GTA San Andreas User Files\RUVO\cef)";
constexpr std::string_view CONFIG = R"(C:\Users\p\Documents\GTA San Andreas User Files\RUVO\cef\config.json)";

TEST_F(BootStateTest, WriteFullscreenCreatesTheFile) {
  // Neither the folder nor the file exists yet, so the write has to create both. The file is
  // indented by two spaces and has no newline at the end.
  ASSERT_TRUE(client::write_fullscreen(CEF, true).has_value());
  EXPECT_EQ(world.read_file(CONFIG), "{\n  \"fullscreen\": true\n}");
  EXPECT_TRUE(client::read_fullscreen(CEF));
  EXPECT_FALSE(fs::exists(std::string(CEF) + R"(\config.json.tmp)"));
}

TEST_F(BootStateTest, WriteFullscreenKeepsEveryOtherKeyAndNumber) {
  world.write_file(CONFIG,
                   R"({"zoom":1.50,"big":18446744073709551615,"fullscreen":true,)"
                   R"("nested":{"b":[1e3,-0,{},[]],"a":null},"name":"\u00e9\"\\x","volume":-7})");
  // Only fullscreen may change its value. The other keys come back sorted at each level, with
  // 1.50, 1e3 and -0 as written and empty containers kept on one line.
  ASSERT_TRUE(client::write_fullscreen(CEF, false).has_value());
  EXPECT_EQ(world.read_file(CONFIG),
            "{\n"
            "  \"big\": 18446744073709551615,\n"
            "  \"fullscreen\": false,\n"
            "  \"name\": \"\xC3\xA9\\\"\\\\x\",\n"
            "  \"nested\": {\n"
            "    \"a\": null,\n"
            "    \"b\": [\n"
            "      1e3,\n"
            "      -0,\n"
            "      {},\n"
            "      []\n"
            "    ]\n"
            "  },\n"
            "  \"volume\": -7,\n"
            "  \"zoom\": 1.50\n"
            "}");
  EXPECT_FALSE(client::read_fullscreen(CEF));
}

TEST_F(BootStateTest, FilesThatAreNotObjectsAreNeverOverwritten) {
  const std::string head = "화면 설정 파일(config.json)을 읽을 수 없어 그대로 두었습니다 (";
  const std::string mend = ". 파일을 바로잡거나 지운 뒤 다시 해 주세요.";
  // An empty file counts as broken JSON and is refused, unlike a missing one, which is created.
  // The last case nests 65 arrays inside an object, 66 levels in all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[true]", head + "설정 목록이 아닌 JSON)" + mend},
      {"{\"fullscreen\":", head + "JSON 형식이 아니거나 중간에 잘린 파일)" + mend},
      {"", head + "JSON 형식이 아니거나 중간에 잘린 파일)" + mend},
      {"{\"a\":" + std::string(65, '[') + std::string(65, ']') + "}", head + "너무 깊이 겹친 JSON)" + mend},
  };
  for (const auto& [content, text] : cases) {
    world.write_file(CONFIG, content);
    auto written = client::write_fullscreen(CEF, true);
    ASSERT_FALSE(written.has_value()) << content;
    EXPECT_EQ(written.error().text(), text);
    // The refusal is reported as InvalidInput, which marks the file's content as the cause, not a
    // failed system call.
    EXPECT_EQ(written.error().kind, os::ErrorKind::InvalidInput);
    EXPECT_EQ(world.read_file(CONFIG), content);
    // Reading the same file gives false without an error, so a broken config counts as not
    // fullscreen.
    EXPECT_FALSE(client::read_fullscreen(CEF));
  }
}

TEST_F(BootStateTest, ConfigSavedWithAByteOrderMarkIsTheSameSettings) {
  world.write_file(CONFIG, "\xEF\xBB\xBF{\"fullscreen\":true,\"volume\":7}");
  EXPECT_TRUE(client::read_fullscreen(CEF));
  ASSERT_TRUE(client::write_fullscreen(CEF, false).has_value());
  // The mark is accepted when reading and left out when writing, and volume survives the change.
  EXPECT_EQ(world.read_file(CONFIG), "{\n  \"fullscreen\": false,\n  \"volume\": 7\n}");
}

TEST_F(BootStateTest, ReadFullscreenOnlyForTrue) {
  // Only the literal true under a top-level key counts. 1 and "yes" are not converted, and an
  // object inside an array is not searched.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"fullscreen":true})", true},   {R"({"fullscreen":"yes"})", false},
      {R"({"fullscreen":1})", false},     {R"({"fullscreen":false})", false},
      {R"({"other":true})", false},       {R"([{"fullscreen":true}])", false},
  };
  for (const auto& [content, expected] : cases) {
    world.write_file(CONFIG, content);
    EXPECT_EQ(client::read_fullscreen(CEF), expected) << content;
  }
  EXPECT_FALSE(client::read_fullscreen(R"(C:\missing)"));
}

// A local log that exists wins over the user folder. Otherwise the path in the user folder is
// given, or the local path when no user folder is known, and these two need not exist yet.
TEST_F(BootStateTest, CefDebugLogPath) {
  const std::string user = R"(C:\Users\p\Documents\GTA San Andreas User Files)";
  const std::string user_log = user + R"(\RUVO\cef\debug.log)";
  const std::string local_log = std::string(BOOT_LOCAL) + R"(\RUVO\cef\debug.log)";
  EXPECT_EQ(client::cef_debug_log_path(user), user_log);
  EXPECT_EQ(client::cef_debug_log_path(std::nullopt), local_log);
  world.write_file(local_log, "x");
  EXPECT_EQ(client::cef_debug_log_path(user), local_log);
  // An empty LOCALAPPDATA counts as unset. The local log written above is then out of reach and
  // the user path is given again; without a user folder either, there is no path at all.
  world.set_env("LOCALAPPDATA", "");
  EXPECT_EQ(client::local_app_data(), std::nullopt);
  EXPECT_EQ(client::cef_debug_log_path(user), user_log);
  EXPECT_EQ(client::cef_debug_log_path(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace ruvo
