// Links and junctions planted where the repair tools and the start-up sweep remove, rewrite
// or move files: each points to a folder outside the GTA folder (or the Desktop) whose files
// must come through untouched, and the tool says where the link is.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>

#include "commands/main_jobs.h"
#include "repair_fixture.h"

namespace ruvo::test {
namespace {

using nlohmann::json;
namespace fs = os::fs;
namespace stdfs = std::filesystem;

// Plants links where the commands under test write, remove or move files, runs the command and
// checks two things: its answer or log names the place of the link, and the folder behind the link
// is the same before and after. The first test goes through a table of linked folders below the
// GTA folder, with fresh folders for each case in one shared world. The second puts links at the
// crash bundle's temporary file names on the Desktop. Expected texts are built as regular
// expressions, so fixed parts go through `literal` first.
constexpr std::string_view DOCUMENTS = R"(C:\Users\gamer\Documents)";
constexpr std::string_view DESKTOP = R"(C:\Users\gamer\Desktop)";
constexpr std::string_view LINK_TEXT =
    "링크(심볼릭 링크나 정션)가 있어 멈췄습니다 ({}). 그 링크를 지운 뒤 다시 시도하세요.";

// The text as a pattern that matches only itself.
std::string literal(std::string_view text) {
  // Raw text would not match itself: the parentheses in LINK_TEXT would form a group and the
  // backslash in a Windows path would start an escape.
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  // In the replacement `$&` is the matched character and the backslash before it is plain text, so
  // `RUVO\config` becomes `RUVO\\config` and `.zip` becomes `\.zip`.
  return std::regex_replace(std::string(text), special, R"(\$&)");
}

// The player's link text for `where` (a pattern, so the place may hold one).
std::string link_pattern(std::string_view place, std::string_view where_pattern) {
  // `where_pattern` goes in unescaped, so a caller with a backslash or a dot in the place must
  // pass it through `literal`; a bare name such as `RUVO` needs none. The `+ 2` below steps over
  // the two characters of `{}`, which LINK_TEXT must therefore keep.
  const std::string text(LINK_TEXT);
  const std::size_t hole = text.find("{}");
  return literal(place) + " " + literal(text.substr(0, hole)) + std::string(where_pattern) +
         literal(text.substr(hole + 2));
}

std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

class LinkRefusals : public RepairWorld {
 protected:
  void SetUp() override {
    RepairWorld::SetUp();
    set_facts(world,
              {{"known_folders",
                {{"documents", std::string(DOCUMENTS)}, {"desktop", std::string(DESKTOP)}}}});
    // The Desktop must exist before a test can plant links directly in it.
    ASSERT_TRUE(fs::create_dir_all(std::string(DOCUMENTS) + R"(\GTA San Andreas User Files)"));
    ASSERT_TRUE(fs::create_dir_all(DESKTOP));
  }

  // Every file below a folder with its content.
  std::map<std::string, std::string> files_below(std::string_view windows_folder) const {
    // Keyed by relative path, so two snapshots compare equal whatever order the iterator gives.
    // Folders are entries too: `config/gfx_dx9_skips` yields one for `config` and one for the
    // file, and an empty folder added or removed also shows.
    std::map<std::string, std::string> out;
    const stdfs::path root = world.native(windows_folder);
    for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
      const std::string rel = stdfs::relative(entry.path(), root).string();
      out[rel] = entry.is_regular_file() ? world.read_file(std::string(windows_folder) + "\\" + rel)
                                         : "<folder>";
    }
    return out;
  }
};

// Brings commands that fail, commands that skip an item and a sweep that returns nothing to one
// form, so a single loop can check them.
struct Outcome {
  bool ok;
  std::string text;  // the answer's text, a skip reason or the log
};

struct LinkCase {
  std::string_view name;
  std::string_view link;                             // relative to the GTA folder
  std::map<std::string, std::string> outside;        // the outside folder's files
  // Null where the link alone is enough. It runs after the link is planted and before the snapshot
  // is taken.
  std::function<void(const std::string& gta)> more;  // anything else the case needs
  std::function<Outcome()> run;
  bool ok;              // the command itself succeeds (the item is skipped)
  // Found anywhere in the text unless the case anchors it with `^` and `$`, which demands that the
  // text be exactly this message.
  std::string pattern;  // searched in the outcome's text
};

TEST_F(LinkRefusals, NothingOutsideIsTouchedAndTheToolSaysWhereTheLinkIs) {
  const auto reset = [this] {
    const Answer a = call("reset_safe_mode");
    return Outcome{a.ok, a.text};
  };
  // The counters are not zero, so a reset that cleared them through the link would change the file
  // and fail the comparison.
  const std::string boot = R"({"early_crashes":4,"probation":2,"safe_level":2})";
  const std::vector<LinkCase> cases = {
      {"markers behind a linked config folder",
       R"(RUVO\config)",
       {{"gfx_dx9_skips", "3"}},
       nullptr,
       reset,
       false,
       literal("초기화하지 못했습니다: ") +
           link_pattern("GTA 폴더 안에", literal(R"(RUVO\config)"))},
      {"markers behind a linked product folder",
       "RUVO",
       {{"config/gfx_dx9_skips", "3"}},
       nullptr,
       reset,
       false,
       literal("초기화하지 못했습니다: ") + link_pattern("GTA 폴더 안에", "RUVO")},
      {"boot state behind a linked logs folder",
       R"(RUVO\logs)",
       {{"boot_state.json", boot}},
       nullptr,
       reset,
       false,
       literal("초기화하지 못했습니다: ") + link_pattern("GTA 폴더 안에", literal(R"(RUVO\logs)"))},
      {"foreign mods into a linked RUVO_disabled",
       "RUVO_disabled",
       {{"keep.txt", "outside"}},
       [this](const std::string& gta) { world.write_file(gta + R"(\Extra.asi)", "asi"); },
       [this] {
         // The command as a whole succeeds here: nothing is moved, no folder is named, and
         // `skipped` holds one pair of file name and reason.
         const Answer a = call("foreign_move", {{"paths", {"Extra.asi"}}});
         if (!a.ok) return Outcome{false, a.text};
         const json result = json::parse(a.text);
         EXPECT_EQ(result["moved"], json::array());
         EXPECT_EQ(result["folder"], nullptr);
         const json& skipped = result["skipped"];
         EXPECT_EQ(skipped.size(), 1u) << skipped;
         // The EXPECT above does not stop the lambda, and indexing a const JSON array past its end
         // is undefined, so the shape is tested first. An unexpected list is returned as its dump,
         // which starts with `[` and so fails the anchored pattern.
         if (skipped.size() != 1 || skipped[0][0] != "Extra.asi")
           return Outcome{true, skipped.dump()};
         return Outcome{true, skipped[0][1].get<std::string>()};
       },
       true,
       "^" + link_pattern("GTA 폴더 안에", "RUVO_disabled") + "$"},
      {"HD-texture switch behind a linked config folder",
       R"(RUVO\config)",
       {{"patches.json", R"({"version":1})"}},
       nullptr,
       [this] {
         const Answer a = call("set_hd_textures", {{"on", true}});
         return Outcome{a.ok, a.text};
       },
       false,
       "^" + link_pattern("GTA 폴더 안에", literal(R"(RUVO\config)")) + "$"},
      {"VirtualStore copy behind a linked SAMP folder",
       "SAMP",
       {{"keep.txt", "outside"}},
       [this](const std::string& gta) {
         // The mirror path repeats the GTA path without its drive. This is the sixth case, so the
         // file lies under `VirtualStore\Games\GTA6\SAMP`; copying it back through the link would
         // add `SAMP.ide` beside `keep.txt` in `C:\Outside6`.
         world.write_file(R"(C:\Users\gamer\AppData\Local\VirtualStore\Games\)" +
                              fs::file_name(gta) + R"(\SAMP\SAMP.ide)",
                          "mirror");
       },
       [this] {
         const Answer a = call("fix_virtualstore");
         return Outcome{a.ok, a.text};
       },
       false,
       "^" + link_pattern("GTA 폴더 안에", "SAMP") + "$"},
      {"leftover installed.json.tmp behind a linked product folder",
       "RUVO",
       {{"installed.json.tmp", "outside"}},
       nullptr,
       [this] {
         // The sweep's result is read from the log, so `ok` is fixed at true. The pattern names
         // the leftover's full relative path, so a line about another leftover cannot satisfy it.
         commands::remove_leftover_temp_files();
         return Outcome{true, log_text()};
       },
       true,
       literal(
           R"([cleanup] leftover RUVO\installed.json.tmp: not removed: refusing symlink or junction: )")},
      {"leftover patches.json.tmp behind a linked config folder",
       R"(RUVO\config)",
       {{"patches.json.tmp", "outside"}},
       nullptr,
       [this] {
         commands::remove_leftover_temp_files();
         return Outcome{true, log_text()};
       },
       true,
       literal(
           R"([cleanup] leftover RUVO\config\patches.json.tmp: not removed: refusing symlink or junction: )")},
  };

  int n = 0;
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    // All cases share one world, so each gets its own pair of folders: the first uses
    // `C:\Games\GTA1` and `C:\Outside1`.
    const std::string gta = R"(C:\Games\GTA)" + std::to_string(n);
    const std::string outside = R"(C:\Outside)" + std::to_string(n);
    use_gta(gta);
    for (const auto& [rel, content] : c.outside) world.write_file(outside + "\\" + rel, content);
    // Just the parent is created, because the link needs its own name free: for `RUVO\config` that
    // makes `RUVO`, for `RUVO` the GTA folder itself.
    ASSERT_TRUE(fs::create_dir_all(fs::parent(gta + "\\" + std::string(c.link))));
    ASSERT_TRUE(fs::create_symlink(outside, gta + "\\" + std::string(c.link)));
    if (c.more) c.more(gta);
    // Taken after all preparation, so any difference found later comes from the command.
    const auto before = files_below(outside);

    const Outcome got = c.run();
    EXPECT_EQ(got.ok, c.ok) << got.text;
    EXPECT_TRUE(std::regex_search(got.text, std::regex(c.pattern))) << got.text << "\n"
                                                                    << c.pattern;
    EXPECT_EQ(files_below(outside), before);
  }
}

TEST_F(LinkRefusals, CrashBundleNeverWritesThroughALinkAtItsTemporaryName) {
  const std::string gta = R"(C:\Games\GTA)";
  use_gta(gta);
  world.write_file(gta + R"(\RUVO\logs\ruvo_crash.log)", "crash");
  const std::string outside = R"(C:\Outside)";
  world.write_file(outside + R"(\keep.zip)", "outside");
  // The temporary name of every second the bundle could be stamped with.
  const std::uint64_t now = now_seconds();
  // The bundle's name carries the second it is made, which the test cannot know beforehand. With
  // `now` at 1000 the links cover 1000 to 1029, so the call must come within 30 seconds of reading
  // the clock.
  for (std::uint64_t s = now; s < now + 30; ++s) {
    ASSERT_TRUE(fs::create_symlink(
        outside + R"(\keep.zip)",
        std::string(DESKTOP) + R"(\RUVO-crash-)" + std::to_string(s) + ".zip.tmp"));
  }
  const Answer answer = call("bundle_crash_logs");
  EXPECT_FALSE(answer.ok) << answer.text;
  // The second stays a pattern, `[0-9]+`, while the text on both sides of it is escaped.
  const std::string pattern =
      literal("기록 파일이 없거나 묶지 못했습니다: ") +
      link_pattern("바탕화면에", literal("RUVO-crash-") + "[0-9]+" + literal(".zip.tmp"));
  EXPECT_TRUE(std::regex_search(answer.text, std::regex(pattern))) << answer.text;
  EXPECT_EQ(files_below(outside), (std::map<std::string, std::string>{{"keep.zip", "outside"}}));

  // A stale copy that is a plain file is no link: it goes, and the bundle is made.
  for (std::uint64_t s = now; s < now + 30; ++s) {
    // The link goes first, so that the stale copy becomes a file of its own at that name.
    ASSERT_TRUE(
        fs::remove_file(std::string(DESKTOP) + R"(\RUVO-crash-)" + std::to_string(s) + ".zip.tmp"));
    world.write_file(std::string(DESKTOP) + R"(\RUVO-crash-)" + std::to_string(s) + ".zip.tmp",
                     "stale");
  }
  const Answer made = call("bundle_crash_logs");
  ASSERT_TRUE(made.ok) << made.text;
  // The answer is a JSON string holding the bundle's file name, so parsing removes its quotes.
  const std::string name = json::parse(made.text).get<std::string>();
  EXPECT_FALSE(exists(std::string(DESKTOP) + "\\" + name + ".tmp"));
  // ZIP files begin with `PK`, so the finished bundle is not the stale text left at the temporary
  // name.
  EXPECT_TRUE(world.read_file(std::string(DESKTOP) + "\\" + name).starts_with("PK"));
}

}  // namespace
}  // namespace ruvo::test
