/*
 * Checks how a GTA folder is judged, given a new place and moved there, on Windows paths. The
 * table tests cover the path rules: drive and location, the names a target may have and the choice
 * of a free one. The fixture tests build a small tree in a temporary world, call move_tree and
 * compare snapshots of source and target taken before and after. A move is either one rename,
 * which takes the source away, or a copy through a ".part" work folder, which leaves the source in
 * place. Injected faults, links and file permissions drive the failure paths, and the last test
 * feeds fixed times to the progress throttle.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "os/fs.h"
#include "relocate/relocate.h"
#include "support/recording_sink.h"
#include "support/unprivileged.h"
#include "support/world_fixture.h"

namespace ruvo {
namespace {

namespace fs = os::fs;
using namespace std::chrono_literals;

// The root comes back as an upper-case letter with a backslash, whatever the slashes, case or
// verbatim prefix of the input. Network shares, relative paths and a non-letter before the colon
// have no drive root.
TEST(DriveRoot, Table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"d:/games", "D:\\"},
      {R"(\\?\C:\Games)", "C:\\"},
      {R"(C:\Games\GTA)", "C:\\"},
      {"e:", "E:\\"},
      {R"(\\server\share)", std::nullopt},
      {R"(\\?\UNC\server\share\x)", std::nullopt},
      {"games\\gta", std::nullopt},
      {"1:\\x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(relocate::drive_root(path), want) << path;
}

TEST(SameDrive, Table) {
  EXPECT_TRUE(relocate::same_drive(R"(C:\a)", "c:/b"));
  EXPECT_TRUE(relocate::same_drive(R"(\\?\D:\a)", R"(d:\b)"));
  EXPECT_FALSE(relocate::same_drive(R"(C:\a)", R"(D:\a)"));
  // Without a drive root there is nothing to compare, so the answer is false even for two folders
  // of one share or, below, for two equal relative paths.
  EXPECT_FALSE(relocate::same_drive(R"(\\server\share\a)", R"(\\server\share\b)"));
  EXPECT_FALSE(relocate::same_drive("relative", "relative"));
  EXPECT_TRUE(relocate::same_path(R"(C:\Games\GTA\)", "c:/games/gta"));
  EXPECT_EQ(relocate::part_path(R"(C:\Games\GTA San Andreas)"), R"(C:\Games\GTA San Andreas.part)");
  // The trailing separator has to go before the suffix is added. Otherwise the result would be a
  // ".part" entry inside the target instead of a folder beside it.
  EXPECT_EQ(relocate::part_path(R"(C:\Games\GTA\)"), R"(C:\Games\GTA.part)");
}

// Matching goes by whole path components, ignoring case and slash style: Desktop is a user folder,
// DesktopGames is not. The Hangul row also lies inside the profile and still answers "non_ascii".
TEST(ClassifyLocation, FirstMatchWins) {
  struct Case {
    std::string folder;
    std::optional<std::string> profile;
    std::vector<std::string> known;
    // Decides the Program Files rows: the same folder gets no label when writable and
    // "program_files" when not. An unwritable C:\Games\GTA still gets no label.
    bool writable;
    std::optional<std::string_view> want;
  };
  const std::vector<Case> cases = {
      {"C:\\Users\\민수\\GTA", "C:\\Users\\민수", {}, true, "non_ascii"},
      {R"(C:\Users\A\OneDrive\Games\GTA)", R"(C:\Users\A)", {}, true, "onedrive"},
      {R"(C:\Program Files (x86)\GTA)", std::nullopt, {}, true, std::nullopt},
      {R"(C:\Program Files (x86)\GTA)", std::nullopt, {}, false, "program_files"},
      {R"(C:\Users\A\Downloads\GTA)", R"(C:\Users\A)", {}, true, "user_folder"},
      {R"(c:/users/a/desktop/GTA)", R"(C:\Users\A\)", {}, true, "user_folder"},
      {R"(C:\Users\A\Documents)", R"(C:\Users\A)", {}, true, "user_folder"},
      {R"(C:\Users\A\DesktopGames\GTA)", R"(C:\Users\A)", {}, true, std::nullopt},
      {R"(D:\Docs\GTA)", std::nullopt, {R"(D:\Docs)", ""}, true, "user_folder"},
      {R"(C:\Users\A\Music\GTA)", std::nullopt, {R"(C:\Users\A\Music)"}, false, "user_folder"},
      {R"(C:\Games\GTA)", R"(C:\Users\A)", {R"(C:\Users\A\Pictures)"}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relocate::classify_location(c.folder, c.profile, c.known, c.writable), c.want) << c.folder;
  }
}

// C: is tried first, then the drive the game is on. With 1000 passed as the size, 1499 free on C:
// sends the D: game to D:\Games and 1500 keeps it on C:. A share has no drive of its own to fall
// back on, so too little room on C: leaves no suggestion.
TEST(SuggestTarget, Table) {
  struct Case {
    std::string what;
    std::string gta;
    std::map<std::string, std::uint64_t> free;  // by root; missing: no answer
    std::set<std::string> existing;
    std::optional<std::string> want;
    // Roots whose free space was asked for, in order. It stays empty for a game already on C:, and
    // a fallback to D: is taken without asking about D:.
    std::vector<std::string> queried;
  };
  std::set<std::string> all_taken;
  all_taken.insert(R"(C:\Games\GTA San Andreas)");
  // The numbered names start at 2, so with the plain name above this takes all 99 candidates on C:
  // and the search has to give up.
  for (int i = 2; i <= 99; ++i) all_taken.insert(fmt::format(R"(C:\Games\GTA San Andreas {})", i));
  const std::vector<Case> cases = {
      {"other drive, C: roomy", R"(D:\Games\GTA)", {{"C:\\", 5000}}, {}, R"(C:\Games\GTA San Andreas)", {"C:\\"}},
      {"on C:, first name taken", R"(C:\Users\A\Desktop\GTA)", {}, {R"(C:\Games\GTA San Andreas)"},
       R"(C:\Games\GTA San Andreas 2)", {}},
      {"stale work folder skipped", R"(C:\Users\A\GTA)", {}, {R"(C:\Games\GTA San Andreas.part)"},
       R"(C:\Games\GTA San Andreas 2)", {}},
      {"C: too small", R"(D:\Program Files\GTA)", {{"C:\\", 1499}}, {}, R"(D:\Games\GTA San Andreas)", {"C:\\"}},
      {"C: just enough", R"(D:\Program Files\GTA)", {{"C:\\", 1500}}, {}, R"(C:\Games\GTA San Andreas)", {"C:\\"}},
      {"C: unknown is kept", R"(d:\GTA)", {}, {}, R"(C:\Games\GTA San Andreas)", {"C:\\"}},
      {"every name on C: taken", R"(C:\GTA)", {}, all_taken, std::nullopt, {}},
      {"UNC folder tries C: only", R"(\\nas\games\GTA)", {{"C:\\", 10}}, {}, std::nullopt, {"C:\\"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> queried;
    // Notes the root before answering, so a question without an answer is recorded too. A missing
    // root gives nullopt, which is not the same as zero bytes: an unknown C: is still chosen,
    // while a C: known to be too small is passed over.
    const auto free = [&](std::string_view root) -> std::optional<std::uint64_t> {
      queried.emplace_back(root);
      const auto it = c.free.find(std::string(root));
      return it == c.free.end() ? std::nullopt : std::optional(it->second);
    };
    const auto exists = [&](std::string_view path) { return c.existing.contains(std::string(path)); };
    EXPECT_EQ(relocate::suggest_target(c.gta, 1000, free, exists), c.want) << c.what;
    EXPECT_EQ(queried, c.queried) << c.what;
  }
}

// A GTA folder with nested files, an empty folder and a nested empty folder.
const std::map<std::string, std::string> TREE = {
    {R"(gta_sa.exe)", std::string(70'000, 'e')},
    {R"(a.txt)", "top"},
    {R"(a\b.txt)", "nested"},
    {R"(a-b\c)", "dash"},
    {R"(data\script\main.scm)", std::string(5000, 's')},
};
// A file listing has no entry for these, so a copy made from the listed files alone would lose
// them.
const std::vector<std::string> EMPTY_FOLDERS = {"empty", R"(models\empty inside)"};
// Read-only, as files copied from a disc are.
const std::string READ_ONLY = R"(data\script\main.scm)";

// Shared setup for the tests that touch files: a temporary world, a builder for the sample tree
// and a snapshot that turns a folder into a comparable map.
class RelocateTest : public ::testing::Test {
 protected:
  RelocateTest() : world("cd") {}
  // Faults are set through free functions and not through the world, so they are cleared after
  // each test to keep an unused one from reaching the next.
  void TearDown() override { fs::clear_faults(); }

  void make_tree(std::string_view root) {
    for (const auto& [rel, bytes] : TREE) world.write_file(fs::join(root, rel), bytes);
    for (const auto& rel : EMPTY_FOLDERS) ASSERT_TRUE(fs::create_dir_all(fs::join(root, rel)));
    // Comes last because the file has to be written before it is made read-only. A failed ASSERT
    // here leaves this helper, not the test that called it.
    ASSERT_TRUE(fs::set_readonly(fs::join(root, READ_ONLY), true));
  }
  // Every file with its bytes (and a mark when read-only) and every folder, relative.
  std::map<std::string, std::string> snapshot(std::string_view root) {
    std::map<std::string, std::string> out;
    // Folders still to be read, relative to the root, with the empty string standing for the root
    // itself. The order of the walk does not matter because the map sorts its keys.
    std::vector<std::string> stack{""};
    while (!stack.empty()) {
      const std::string folder = stack.back();
      stack.pop_back();
      auto entries = fs::read_dir(folder.empty() ? std::string(root) : fs::join(root, folder));
      // One unreadable folder discards the whole result. An empty map cannot equal the snapshot of
      // a filled tree, whereas a partial one would be harder to tell from a real difference.
      if (!entries) return {};
      for (const auto& e : *entries) {
        const std::string rel = folder.empty() ? e.name : folder + "\\" + e.name;
        // Tested before is_dir so that a link to a folder is recorded as a link and not walked.
        // Walking it would add files from outside the tree and could loop.
        if (e.metadata.is_reparse_point) {
          out[rel] = "<link>";
        } else if (e.metadata.is_dir) {
          out[rel] = "<dir>";
          stack.push_back(rel);
        } else {
          // The suffix makes a lost read-only attribute show up as a difference even when the
          // bytes are equal.
          out[rel] = world.read_file(fs::join(root, rel)) + (e.metadata.readonly ? " <read-only>" : "");
        }
      }
    }
    return out;
  }

  test::TempWorld world;
};

// The accepted shape is a drive, Games, and the plain name or a number up to 99, the last one
// suggest_target tries. Case, slash style, a trailing separator and the verbatim prefix make no
// difference; a deeper folder or another parent does.
TEST(AlreadyPlaced, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"(C:\Games\GTA San Andreas)", true},
      {R"(c:/games/gta san andreas 2\)", true},
      {R"(D:\Games\GTA San Andreas 99)", true},
      {R"(\\?\C:\Games\GTA San Andreas)", true},
      {R"(C:\Games\GTA San Andreas 100)", false},
      {R"(C:\Games\GTA San Andreas\GTA)", false},
      {R"(C:\Games\GTA)", false},
      {R"(C:\Old\GTA San Andreas)", false},
      {R"(\\nas\Games\GTA San Andreas)", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(relocate::already_placed(path), want) << path;
}

// The targets the move itself makes, as it writes them: no other form names one.
TEST(IsMoveTarget, Table) {
  // Stricter than already_placed: case is still ignored, but the verbatim prefix is refused. So is
  // C:Games, which depends on the current folder of the drive, and a path with "..", even though
  // it would resolve to an accepted target.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"(C:\Games\GTA San Andreas)", true},
      {R"(D:\Games\GTA San Andreas 2)", true},
      {R"(c:\games\gta san andreas 99)", true},
      {R"(\\?\C:\Games\GTA San Andreas)", false},
      {R"(C:Games\GTA San Andreas)", false},
      {R"(Games\GTA San Andreas)", false},
      {R"(C:\Games\GTA San Andreas 100)", false},
      {R"(C:\Games\..\Games\GTA San Andreas)", false},
      {R"(C:\Users\p\notes.txt)", false},
      {"C:\\", false},
      {"", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(relocate::is_move_target(path), want) << path;
}

// Inside the source by the paths as written, or once links on either side are resolved.
TEST_F(RelocateTest, TargetInsideTheSourceIsFoundThroughLinksAndRefused) {
  make_tree(R"(C:\Games)");
  world.write_file(R"(D:\GTA\gta_sa.exe)", "MZ");
  ASSERT_TRUE(fs::create_dir_all(R"(C:\Users\A)"));
  // Three kinds of link: one that is itself the source folder, one that leads a target back into
  // the source, and one that stands for a whole drive.
  ASSERT_TRUE(fs::create_symlink(R"(C:\Games)", R"(C:\Users\A\GTA)"));
  ASSERT_TRUE(fs::create_symlink(R"(D:\GTA)", R"(C:\Linked)"));
  ASSERT_TRUE(fs::create_symlink("D:\\", R"(C:\WholeD)"));
  struct Case {
    std::string folder;
    std::string path;
    bool within;
  };
  // A folder counts as within itself, and names are compared by component, so C:\Games\GTA does
  // not contain C:\Games\GTA San Andreas. In the last row C:\Linked leads to D:\GTA, which puts
  // the target inside the source although its remaining folders do not exist yet.
  const std::vector<Case> cases = {
      {R"(C:\Games)", R"(C:\Games\GTA San Andreas)", true},
      {R"(C:\Games\)", R"(c:/games)", true},
      {"C:\\", R"(C:\Games\GTA San Andreas)", true},
      {R"(C:\Games\GTA)", R"(C:\Games\GTA San Andreas)", false},
      {R"(D:\GTA)", R"(C:\Games\GTA San Andreas)", false},
      {R"(C:\Users\A\GTA)", R"(C:\Games\GTA San Andreas)", true},  // the source is a link
      {R"(D:\GTA)", R"(C:\Linked\Games\GTA San Andreas)", true},    // the target's way leads in
  };
  for (const auto& c : cases) EXPECT_EQ(relocate::within(c.folder, c.path), c.within) << c.folder << " " << c.path;

  EXPECT_TRUE(relocate::is_drive_root("C:\\"));
  EXPECT_TRUE(relocate::is_drive_root("d:"));
  EXPECT_TRUE(relocate::is_drive_root(R"(\\?\D:\)"));
  // A link to a drive's root counts as that root. C:\Linked below does not, because it leads to an
  // ordinary folder.
  EXPECT_TRUE(relocate::is_drive_root(R"(C:\WholeD)"));
  EXPECT_FALSE(relocate::is_drive_root(R"(C:\Games)"));
  EXPECT_FALSE(relocate::is_drive_root(R"(C:\Linked)"));

  EXPECT_TRUE(relocate::is_link(R"(C:\Linked)"));
  // The trailing separator must not turn the question into one about the folder the link leads to.
  EXPECT_TRUE(relocate::is_link(R"(C:\Linked\)"));
  EXPECT_FALSE(relocate::is_link(R"(C:\Games)"));
  EXPECT_FALSE(relocate::is_link(R"(C:\Missing)"));
  EXPECT_EQ(relocate::real_folder(R"(C:\Linked)"), R"(D:\GTA)");
  // Here the link is in the middle of the path, so resolving only the last component would miss
  // it.
  EXPECT_EQ(relocate::real_folder(R"(C:\WholeD\GTA)"), R"(D:\GTA)");
  EXPECT_EQ(relocate::real_folder(R"(C:\Missing)"), std::nullopt);

  const auto before = snapshot(R"(C:\Games)");
  // The refusal has to come before either way of moving starts: a folder cannot be renamed into
  // itself, and a copy would write into the tree it is reading.
  for (const bool try_rename : {true, false}) {
    auto moved = relocate::move_tree(R"(C:\Games)", R"(C:\Games\GTA San Andreas)", try_rename, {});
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().text(), "target inside the GTA folder");
    EXPECT_EQ(snapshot(R"(C:\Games)"), before);
  }
}

// The player's own folders are moved by no one: a GTA folder that is one of them, by the
// path as written or once links are resolved, is found; a folder inside one is not.
TEST_F(RelocateTest, AFolderThatIsOneOfThePlayersOwnIsFoundAsWrittenOrThroughLinks) {
  ASSERT_TRUE(fs::create_dir_all(R"(D:\Docs)"));
  ASSERT_TRUE(fs::create_dir_all(R"(C:\Users\A)"));
  ASSERT_TRUE(fs::create_symlink(R"(D:\Docs)", R"(C:\Users\A\Documents)"));
  ASSERT_TRUE(fs::create_symlink(R"(D:\Docs)", R"(C:\Users\A\DocsLink)"));
  // The empty entry matches nothing, not even an empty folder. The OneDrive desktop is not created
  // in this test, so it can be matched only by the path as written.
  const std::vector<std::string> own = {R"(C:\Users\A)", R"(C:\Users\A\Documents)", "", R"(C:\Users\A\OneDrive\Desktop)"};
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"(C:\Users\A)", true},
      {R"(c:/users/a/)", true},
      {R"(C:\Users\A\Documents)", true},
      {R"(C:\USERS\A\ONEDRIVE\DESKTOP\)", true},
      {R"(D:\Docs)", true},                  // where the Documents link leads
      {R"(C:\Users\A\DocsLink)", true},    // another way to the same folder
      {R"(C:\Users\A\Documents\GTA)", false},
      {R"(C:\Users\A\Desktop)", false},
      {R"(C:\Users)", false},
      {R"(D:\Docs\GTA)", false},
      {"", false},
  };
  // D:\Docs and DocsLink are not in the list; they match because the listed Documents link
  // resolves to the same folder.
  for (const auto& [folder, want] : cases) EXPECT_EQ(relocate::is_one_of(folder, own), want) << folder;
  EXPECT_FALSE(relocate::is_one_of(R"(C:\Users\A)", std::vector<std::string>{}));
}

TEST_F(RelocateTest, ListingIsSortedComponentWiseAndHasNoFolders) {
  make_tree(R"(C:\GTA)");
  auto files = relocate::list_files(R"(C:\GTA)");
  ASSERT_TRUE(files) << files.error().text();
  // Sorted by component, "a" comes before "a-b" and "a.txt". Plain text order would put a\b.txt
  // last of the three, since the backslash sorts after both the dash and the dot.
  const std::vector<relocate::ListedFile> want = {
      {R"(a\b.txt)", 6}, {R"(a-b\c)", 4}, {"a.txt", 3}, {R"(data\script\main.scm)", 5000}, {"gta_sa.exe", 70'000}};
  EXPECT_EQ(*files, want);
}

TEST_F(RelocateTest, SameDriveMoveIsOneRename) {
  make_tree(R"(C:\Users\A\GTA)");
  const auto before = snapshot(R"(C:\Users\A\GTA)");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  auto moved = relocate::move_tree(R"(C:\Users\A\GTA)", R"(C:\Games\GTA San Andreas)", true,
                                   [&](std::uint64_t d, std::uint64_t t) { calls.emplace_back(d, t); });
  ASSERT_TRUE(moved) << moved.error().text();
  // After a rename nothing is left at the old path and no bytes were copied, so the progress
  // callback is not called.
  EXPECT_FALSE(moved->copied);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(snapshot(R"(C:\Games\GTA San Andreas)"), before);
  EXPECT_FALSE(fs::exists(R"(C:\Users\A\GTA)"));
}

TEST_F(RelocateTest, CrossDriveCopyKeepsEmptyFoldersAndTheSource) {
  make_tree(R"(D:\Games\GTA)");
  const auto before = snapshot(R"(D:\Games\GTA)");
  // Makes sure the sample really holds an empty folder and a read-only file; without them the
  // equal snapshots below would prove nothing about either.
  ASSERT_EQ(before.at("empty"), "<dir>");
  ASSERT_TRUE(before.at(READ_ONLY).ends_with(" <read-only>"));
  test::RecordingSink sink;
  commands::RelocateProgress state(sink);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  auto moved = relocate::move_tree(R"(D:\Games\GTA)", R"(C:\Games\GTA San Andreas)", false,
                                   [&](std::uint64_t d, std::uint64_t t) {
                                     calls.emplace_back(d, t);
                                     commands::emit_relocate_progress(state, d, t);
                                   });
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_TRUE(moved->copied);
  EXPECT_EQ(snapshot(R"(C:\Games\GTA San Andreas)"), before);
  // A copying move leaves the old folder untouched, and the copied flag tells the caller that it
  // is still there.
  EXPECT_EQ(snapshot(R"(D:\Games\GTA)"), before);
  EXPECT_FALSE(fs::exists(R"(C:\Games\GTA San Andreas.part)"));

  std::uint64_t total = 0;
  for (const auto& [rel, bytes] : TREE) total += bytes.size();
  // One opening call at zero plus one for each file. The total is 70,000 + 3 + 6 + 4 + 5,000 =
  // 75,013 bytes.
  ASSERT_EQ(calls.size(), TREE.size() + 1);
  EXPECT_EQ(calls.front(), std::make_pair(std::uint64_t{0}, total));
  EXPECT_EQ(calls.back(), std::make_pair(total, total));
  // Strictly greater holds because no file in TREE is empty; an empty one would repeat the
  // previous count.
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].first, calls[i - 1].first);
  // The copy is quick: the first event and the final one, whatever came between.
  const auto events = sink.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().payload.dump(), fmt::format(R"({{"done":0,"total":{}}})", total));
  EXPECT_EQ(events.back().payload.dump(), fmt::format(R"({{"done":{0},"total":{0}}})", total));
  for (const auto& e : events) EXPECT_EQ(e.name, "relocate://progress");
}

TEST_F(RelocateTest, FailedRenameFallsBackToCopy) {
  make_tree(R"(C:\GTA)");
  const auto before = snapshot(R"(C:\GTA)");
  // The fault is tied to the source path, so it hits the direct rename. The result then reports a
  // copy although a rename was asked for, and the source remains.
  fs::inject_fault(fs::FaultOp::Rename, R"(C:\GTA)", os::win::kSharingViolation, 1);
  auto moved = relocate::move_tree(R"(C:\GTA)", R"(C:\Games\GTA San Andreas)", true, {});
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_TRUE(moved->copied);
  EXPECT_EQ(snapshot(R"(C:\Games\GTA San Andreas)"), before);
  EXPECT_EQ(snapshot(R"(C:\GTA)"), before);
}

TEST_F(RelocateTest, RefusalsTouchNothing) {
  make_tree(R"(D:\GTA)");
  world.write_file(R"(D:\outside\keep.txt)", "outside");
  ASSERT_TRUE(fs::create_dir_all(R"(D:\GTA\modloader)"));
  ASSERT_TRUE(fs::create_symlink(R"(D:\outside)", R"(D:\GTA\modloader\linked)"));
  const auto before = snapshot(R"(D:\GTA)");

  // Source and target share a drive, so a rename could have carried the link along. The tree is
  // checked for links first, and not even the parent folder D:\Games is created.
  auto linked = relocate::move_tree(R"(D:\GTA)", R"(D:\Games\GTA San Andreas)", true, {});
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text(), R"(link in the GTA folder: modloader\linked)");
  EXPECT_FALSE(fs::exists(R"(D:\Games)"));

  // Removes the link itself and leaves modloader as an empty folder, so the next refusal can only
  // be about the target.
  ASSERT_TRUE(fs::remove_file(R"(D:\GTA\modloader\linked)"));
  world.write_file(R"(C:\Games\GTA San Andreas\old.txt)", "old");
  auto taken = relocate::move_tree(R"(D:\GTA)", R"(C:\Games\GTA San Andreas)", false, {});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text(), "target exists");
  EXPECT_EQ(taken.error().kind, os::ErrorKind::AlreadyExists);
  EXPECT_FALSE(fs::exists(R"(C:\Games\GTA San Andreas.part)"));
  EXPECT_EQ(world.read_file(R"(C:\Games\GTA San Andreas\old.txt)"), "old");

  // The snapshot was taken while the link existed, so its entry is dropped; modloader stays in the
  // expected map.
  auto expected = before;
  expected.erase(R"(modloader\linked)");
  EXPECT_EQ(snapshot(R"(D:\GTA)"), expected);
}

TEST_F(RelocateTest, FailedCopyRemovesTheWorkFolderAndKeepsTheSource) {
  make_tree(R"(D:\GTA)");
  const auto before = snapshot(R"(D:\GTA)");
  // The fault sits on a file inside the work folder, so the copy breaks off after it has begun.
  // The disk-full code must reach the caller, and the half-made folder must be gone.
  fs::inject_fault(fs::FaultOp::Write, R"(C:\Games\GTA San Andreas.part\data\script\main.scm)",
                   os::win::kDiskFull, 1);
  auto moved = relocate::move_tree(R"(D:\GTA)", R"(C:\Games\GTA San Andreas)", false, {});
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code, os::win::kDiskFull);
  EXPECT_FALSE(fs::exists(R"(C:\Games\GTA San Andreas.part)"));
  EXPECT_FALSE(fs::exists(R"(C:\Games\GTA San Andreas)"));
  EXPECT_EQ(snapshot(R"(D:\GTA)"), before);
}

// Each copied file reaches the disk before the work folder becomes the GTA folder.
TEST_F(RelocateTest, CopyThatCannotBeFlushedIsNeverPutInPlace) {
  make_tree(R"(D:\GTA)");
  const auto before = snapshot(R"(D:\GTA)");
  // The write succeeds here and only the flush fails. Taking the written bytes as enough would put
  // a copy in place that a power cut could still damage.
  fs::inject_fault(fs::FaultOp::Sync, R"(C:\Games\GTA San Andreas.part\data\script\main.scm)",
                   os::win::kGenFailure, 1);
  auto moved = relocate::move_tree(R"(D:\GTA)", R"(C:\Games\GTA San Andreas)", false, {});
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code, os::win::kGenFailure);
  EXPECT_FALSE(fs::exists(R"(C:\Games\GTA San Andreas.part)"));
  EXPECT_FALSE(fs::exists(R"(C:\Games\GTA San Andreas)"));
  EXPECT_EQ(snapshot(R"(D:\GTA)"), before);
}

TEST_F(RelocateTest, StaleWorkFolderIsRemovedWithoutFollowingLinks) {
  make_tree(R"(D:\GTA)");
  const auto before = snapshot(R"(D:\GTA)");
  world.write_file(R"(C:\precious\save.dat)", "save");
  world.write_file(R"(C:\Games\GTA San Andreas.part\half.bin)", "half");
  // Clearing the leftover folder has to delete this link and not what it leads to, or save.dat
  // would be lost.
  ASSERT_TRUE(fs::create_symlink(R"(C:\precious)", R"(C:\Games\GTA San Andreas.part\link)"));
  auto moved = relocate::move_tree(R"(D:\GTA)", R"(C:\Games\GTA San Andreas)", false, {});
  ASSERT_TRUE(moved) << moved.error().text();
  // Equality also shows that half.bin was removed and not merged into the new copy.
  EXPECT_EQ(snapshot(R"(C:\Games\GTA San Andreas)"), before);
  EXPECT_EQ(world.read_file(R"(C:\precious\save.dat)"), "save");
  EXPECT_FALSE(fs::exists(R"(C:\Games\GTA San Andreas.part)"));
}

// A player's folder that can be listed but not entered: its files cannot be inventoried,
// and a move that went on without them would leave them behind in the old folder.
TEST_F(RelocateTest, FolderThatCannotBeEnteredStopsTheMove) {
  make_tree(R"(D:\GTA)");
  world.write_file(R"(D:\GTA\locked\save.dat)", "save");
  // The target's parent is made in advance and opened to other users, so that the locked folder is
  // what stops the move and not a lack of rights on C:.
  ASSERT_TRUE(fs::create_dir_all(R"(C:\Games)"));
  test::let_others_in(world.root());
  ASSERT_EQ(::chmod(world.native(R"(C:\Games)").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(world.native(R"(D:\GTA\locked)").c_str(), 0744), 0);  // others: list only

  // Root passes over permission bits, so the calls run without privileges. The lambda answers with
  // a description of the first thing that went wrong, or an empty string when the refusals came as
  // expected.
  const std::string answer = test::run_unprivileged([] {
    // A file outside the locked folder must be readable first. If the whole world were closed, the
    // access-denied check below would pass for the wrong reason.
    if (!fs::read(R"(D:\GTA\data\script\main.scm)"))
      return std::string("the world is out of reach");
    auto files = relocate::list_files(R"(D:\GTA)");
    if (files) return fmt::format("inventory answered {} files", files->size());
    if (files.error().code != os::win::kAccessDenied)
      return "inventory: " + files.error().text();
    auto moved = relocate::move_tree(R"(D:\GTA)", R"(C:\Games\GTA San Andreas)", false, {});
    if (moved) return fmt::format("move answered copied={}", moved->copied);
    if (fs::exists(R"(C:\Games\GTA San Andreas)"))
      return std::string("a target exists after the failure");
    // Spelled as std::string because the lambda's return type is deduced and has to be the same at
    // each return.
    return std::string();
  });
  EXPECT_EQ(answer, "");
}

TEST(RelocateProgress, ThrottledToOnePer150MsPlusTheLast) {
  test::RecordingSink sink;
  commands::RelocateProgress state(sink);
  const auto t0 = std::chrono::steady_clock::time_point{} + 10s;
  // The 150 ms run from the last event sent, not the last call: after 150 ms, 299 ms is held back
  // and 310 ms goes out. The step at 320 ms comes only 10 ms later but is sent because done has
  // reached the total.
  const std::vector<std::tuple<std::chrono::milliseconds, std::uint64_t, bool>> steps = {
      {0ms, 0, true},      {50ms, 10, false},  {149ms, 20, false}, {150ms, 30, true},
      {200ms, 40, false},  {299ms, 50, false}, {310ms, 60, true},  {320ms, 100, true},
  };
  std::vector<std::string> want;
  for (const auto& [at, done, emitted] : steps) {
    // Passing the time in keeps the result independent of how fast the test runs.
    commands::emit_relocate_progress(state, done, 100, t0 + at);
    if (emitted) want.push_back(fmt::format(R"({{"done":{},"total":100}})", done));
  }
  std::vector<std::string> got;
  for (const auto& e : sink.events()) got.push_back(e.payload.dump());
  EXPECT_EQ(got, want);

  test::RecordingSink closed(false);  // a failed emission changes nothing
  commands::RelocateProgress closed_state(closed);
  commands::emit_relocate_progress(closed_state, 0, 1, t0);
  // The final call goes out 1 ms after a failed one, and the sink records both attempts.
  commands::emit_relocate_progress(closed_state, 1, 1, t0 + 1ms);
  EXPECT_EQ(closed.events().size(), 2u);
}

}  // namespace
}  // namespace ruvo
