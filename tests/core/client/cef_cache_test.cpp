/*
 * Checks that emptying the browser cache, and removing an old copy once its successor exists,
 * deletes cache contents without reaching through links. The tests build folders in a temporary
 * world, call the client functions with a base folder, then compare the returned counts with what
 * is left on disk. One shared tree of known size (5 entries, 60 bytes) makes those counts
 * predictable, and two files kept outside the caches show whether a link was followed. Injected
 * faults stand in for files that Windows will not let go.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/cef_cache.h"
#include "os/fs.h"
#include "support/world_fixture.h"

namespace ruvo {
namespace {

namespace fs = os::fs;

// DOCS serves as the old base folder and LOCAL as the new one; the cache functions take such a
// base and find the product folders below it themselves.
constexpr std::string_view DOCS = R"(C:\Users\p\Documents\GTA San Andreas User Files)";
constexpr std::string_view LOCAL = R"(C:\Users\p\AppData\Local)";

std::string cef(std::string_view base) { return std::string(base) + R"(\RUVO\cef)"; }

class CefCacheTest : public test::WorldTest {
 protected:
  // 3 files and 2 folders (holding 3 more files): 5 entries, 60 bytes below the folder.
  static void fill(const test::TempWorld& w, const std::string& dir) {
    w.write_file(dir + R"(\a)", std::string(10, 'a'));
    w.write_file(dir + R"(\b)", std::string(20, 'b'));
    // The empty file counts as an entry but adds no bytes, so a mix-up of the two totals shows.
    w.write_file(dir + R"(\c)", "");
    w.write_file(dir + R"(\d1\x)", std::string(5, 'x'));
    // Two levels down: its 15 bytes belong to the sum, while the entry count stops at d1.
    w.write_file(dir + R"(\d1\deep\y)", std::string(15, 'y'));
    w.write_file(dir + R"(\d2\z)", std::string(10, 'z'));
  }
  // A folder and a file outside any cache that links point to.
  void make_outside() {
    world.write_file(R"(C:\outside\dir\keep.txt)", "keep");
    world.write_file(R"(C:\outside\file.txt)", "file");
  }
  void expect_outside_intact() {
    EXPECT_EQ(world.read_file(R"(C:\outside\dir\keep.txt)"), "keep");
    EXPECT_EQ(world.read_file(R"(C:\outside\file.txt)"), "file");
  }
  static std::size_t entry_count(const std::string& dir) {
    auto entries = fs::read_dir(dir);
    // 999 stands for a folder that could not be read, so a missing folder cannot pass for an empty
    // one when a test expects 0.
    return entries ? entries->size() : 999;
  }
};

TEST_F(CefCacheTest, ClearEmptiesBothCachesAndRemovesLinksAsLinks) {
  make_outside();
  const std::string cache = cef(DOCS) + R"(\cache)";
  const std::string cef_cache = cef(DOCS) + R"(\cef_cache)";
  fill(world, cache);
  world.write_file(cef_cache + R"(\one)", "1");
  // The target comes first and the link's own path second; the same order holds for the other
  // create_symlink calls.
  ASSERT_TRUE(fs::create_symlink(R"(C:\outside\dir)", cache + R"(\link_dir)").has_value());
  ASSERT_TRUE(fs::create_symlink(R"(C:\outside\file.txt)", cache + R"(\link_file)").has_value());
  // A link deeper down, inside a folder that is removed whole.
  ASSERT_TRUE(fs::create_symlink(R"(C:\outside\dir)", cache + R"(\d2\inner_link)").has_value());
  // A sibling of the two cache folders, which clearing has to leave in place.
  world.write_file(cef(DOCS) + R"(\config.json)", "{}");

  auto cleared = client::clear_cef_cache(DOCS);
  ASSERT_TRUE(cleared.has_value()) << cleared.error().text();
  // Entries directly below the cache folders are counted: 5 from fill, the 2 links beside them and
  // the single file in cef_cache. The link inside d2 goes with its folder and adds nothing.
  EXPECT_EQ(*cleared, 5u + 2u + 1u);
  // Clearing empties the folders but keeps them; entry_count would give 999 if they were gone.
  EXPECT_EQ(entry_count(cache), 0u);
  EXPECT_EQ(entry_count(cef_cache), 0u);
  EXPECT_EQ(world.read_file(cef(DOCS) + R"(\config.json)"), "{}");
  expect_outside_intact();

  // With nothing left, or with no such base folder, clearing succeeds with a count of 0 instead of
  // failing.
  EXPECT_EQ(client::clear_cef_cache(DOCS), 0u);
  EXPECT_EQ(client::clear_cef_cache(R"(C:\nothing)"), 0u);
}

TEST_F(CefCacheTest, ClearRefusesWhenAFolderOnTheWayIsALink) {
  // The levels run from the product folder down to the two cache folders, because a link at one of
  // the upper levels redirects what lies below it just as well.
  const std::vector<std::string> levels = {R"(\RUVO)", R"(\RUVO\cef)", R"(\RUVO\cef\cef_cache)",
                                           R"(\RUVO\cef\cache)"};
  for (const std::string& level : levels) {
    test::TempWorld w("cd");
    // The real folders live on another drive; the link stands where the folder should.
    const std::string real = R"(D:\elsewhere)";
    w.write_file(real + R"(\RUVO\cef\cache\a)", "a");
    w.write_file(real + R"(\RUVO\cef\cef_cache\b)", "b");
    const std::string base = R"(C:\base)";
    // Creating the full path and then removing its last folder leaves the real parents in place,
    // so the link can take exactly that spot. For \RUVO\cef\cache, C:\base\RUVO\cef stays a real
    // folder and only cache becomes a link to D:\elsewhere\RUVO\cef\cache.
    ASSERT_TRUE(fs::create_dir_all(base + level).has_value());
    w.write_file(base + R"(\RUVO\cef\cache\own)", "own");  // may be hidden by a link above
    auto removed = fs::remove_dir_all(base + level);
    ASSERT_TRUE(removed.has_value()) << level << ": " << removed.error().text();
    ASSERT_TRUE(fs::create_symlink(real + level, base + level).has_value());

    auto cleared = client::clear_cef_cache(base);
    ASSERT_FALSE(cleared.has_value()) << level;
    EXPECT_EQ(cleared.error().text(), "cache folder is a link; refusing");
    // Both files behind the link must survive, whichever level was linked.
    EXPECT_EQ(w.read_file(real + R"(\RUVO\cef\cache\a)"), "a") << level;
    EXPECT_EQ(w.read_file(real + R"(\RUVO\cef\cef_cache\b)"), "b") << level;
    EXPECT_TRUE(fs::symlink_metadata(base + level).has_value());
  }
}

TEST_F(CefCacheTest, ClearStopsAtTheFirstFailure) {
  const std::string cache = cef(DOCS) + R"(\cache)";
  world.write_file(cache + R"(\1)", "");
  world.write_file(cache + R"(\2)", "");
  world.write_file(cache + R"(\3)", "");
  // The fault sits on the middle of three files: file 1 is already gone when it strikes, and file
  // 3 shows that the run ended there. The test thus relies on the entries being handled in name
  // order.
  fs::inject_fault(fs::FaultOp::Remove, cache + R"(\2)", os::win::kSharingViolation);
  auto cleared = client::clear_cef_cache(DOCS);
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().code, os::win::kSharingViolation);
  EXPECT_FALSE(fs::exists(cache + R"(\1)"));
  EXPECT_TRUE(fs::exists(cache + R"(\2)"));
  EXPECT_TRUE(fs::exists(cache + R"(\3)"));
}

// The old caches may go only when the new cef folder is there, so the same call is made before and
// after that folder is created.
TEST_F(CefCacheTest, OldCacheIsRemovedOnceTheNewPlaceExists) {
  make_outside();
  const std::string old_cef = cef(DOCS);
  fill(world, old_cef + R"(\cef_cache)");
  world.write_file(old_cef + R"(\cache\one)", std::string(7, '1'));
  ASSERT_TRUE(fs::create_symlink(R"(C:\outside\dir)", old_cef + R"(\cache\link)").has_value());
  world.write_file(old_cef + R"(\debug.log)", "log");

  // No new place yet: nothing happens.
  auto before = client::clean_old_cef_cache(DOCS, LOCAL);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->entries, 0u);
  EXPECT_EQ(before->bytes, 0u);
  // 60 bytes in cef_cache, 7 in cache and 3 in debug.log: the first call removed nothing, and the
  // link's target adds nothing to the size.
  EXPECT_EQ(client::dir_size(old_cef), 60u + 7u + 3u);

  ASSERT_TRUE(fs::create_dir_all(cef(LOCAL)).has_value());
  auto cleaned = client::clean_old_cef_cache(DOCS, LOCAL);
  ASSERT_TRUE(cleaned.has_value()) << cleaned.error().text();
  // 5 entries come from cef_cache and 2 from cache, its file and its link. The cache folders
  // themselves are not counted, although here they are removed too.
  EXPECT_EQ(cleaned->entries, 5u + 2u);
  EXPECT_EQ(cleaned->bytes, 60u + 7u);  // the link's target is not counted
  EXPECT_FALSE(fs::exists(old_cef + R"(\cef_cache)"));
  EXPECT_FALSE(fs::exists(old_cef + R"(\cache)"));
  EXPECT_EQ(world.read_file(old_cef + R"(\debug.log)"), "log");
  expect_outside_intact();
}

TEST_F(CefCacheTest, OldCacheIsLeftAloneWhenThereIsNothingToDo) {
  make_outside();
  struct Case {
    const char* what;
    std::function<void(test::TempWorld&)> arrange;
    std::string old_base, new_base;
  };
  const std::string docs(DOCS), local(LOCAL);
  // Each row blocks the clean-up for one reason, and the result must be a success with zero
  // counts, not an error. In the "same folder" row the new base differs from the old one only in
  // slash style, a doubled separator and a trailing one; its cef folder does exist, so without
  // comparing the folders properly the cache in use would be deleted. The two linked rows create
  // the new place first, which leaves the link as the reason to stop.
  const std::vector<Case> cases = {
      {"new place is a file", [&](test::TempWorld& w) { w.write_file(cef(local), "x"); }, docs, local},
      {"new place is a link",
       [&](test::TempWorld&) {
         ASSERT_TRUE(fs::create_dir_all(local + R"(\RUVO)").has_value());
         ASSERT_TRUE(fs::create_symlink(R"(C:\outside\dir)", cef(local)).has_value());
       },
       docs, local},
      {"same folder", [&](test::TempWorld&) {}, docs, R"(C:/Users\p\Documents\\GTA San Andreas User Files\)"},
      {"old product folder is a link",
       [&](test::TempWorld&) {
         ASSERT_TRUE(fs::create_dir_all(cef(local)).has_value());
         ASSERT_TRUE(fs::create_dir_all(R"(C:\linked)").has_value());
         ASSERT_TRUE(fs::create_symlink(docs + R"(\RUVO)", R"(C:\linked\RUVO)").has_value());
       },
       R"(C:\linked)", local},
      {"old cef folder is a link",
       [&](test::TempWorld&) {
         ASSERT_TRUE(fs::create_dir_all(cef(local)).has_value());
         ASSERT_TRUE(fs::create_dir_all(R"(C:\linked2\RUVO)").has_value());
         ASSERT_TRUE(fs::create_symlink(cef(docs), R"(C:\linked2\RUVO\cef)").has_value());
       },
       R"(C:\linked2)", local},
  };
  for (const Case& c : cases) {
    // A fresh world per row keeps the links and folders of one case out of the next.
    test::TempWorld w;
    w.write_file(R"(C:\outside\dir\keep.txt)", "keep");
    fill(w, cef(docs) + R"(\cache)");
    c.arrange(w);
    auto cleaned = client::clean_old_cef_cache(c.old_base, c.new_base);
    ASSERT_TRUE(cleaned.has_value()) << c.what;
    EXPECT_EQ(cleaned->entries, 0u) << c.what;
    EXPECT_EQ(cleaned->bytes, 0u) << c.what;
    // In the linked rows this is the real cache behind the link, so 60 bytes here means the link
    // was not followed.
    EXPECT_EQ(client::dir_size(cef(docs) + R"(\cache)"), 60u) << c.what;
  }
}

// A linked cache folder is passed over while its real neighbour is still cleaned. This differs
// from clear_cef_cache, which refuses with an error when it meets a link.
TEST_F(CefCacheTest, OldCacheLinkedCacheFolderIsSkipped) {
  make_outside();
  ASSERT_TRUE(fs::create_dir_all(cef(LOCAL)).has_value());
  ASSERT_TRUE(fs::create_dir_all(cef(DOCS)).has_value());
  ASSERT_TRUE(fs::create_symlink(R"(C:\outside\dir)", cef(DOCS) + R"(\cache)").has_value());
  world.write_file(cef(DOCS) + R"(\cef_cache\f)", "12345");
  auto cleaned = client::clean_old_cef_cache(DOCS, LOCAL);
  ASSERT_TRUE(cleaned.has_value());
  // The count and bytes come from cef_cache\f alone.
  EXPECT_EQ(cleaned->entries, 1u);
  EXPECT_EQ(cleaned->bytes, 5u);
  EXPECT_TRUE(fs::symlink_metadata(cef(DOCS) + R"(\cache)").has_value());
  expect_outside_intact();
}

// Having nothing to do is a success, but a file that cannot be removed must come back as an error
// with its Windows code.
TEST_F(CefCacheTest, OldCacheReturnsRealFailures) {
  ASSERT_TRUE(fs::create_dir_all(cef(LOCAL)).has_value());
  world.write_file(cef(DOCS) + R"(\cache\f)", "1");
  fs::inject_fault(fs::FaultOp::Remove, cef(DOCS) + R"(\cache\f)", os::win::kAccessDenied);
  auto cleaned = client::clean_old_cef_cache(DOCS, LOCAL);
  ASSERT_FALSE(cleaned.has_value());
  EXPECT_EQ(cleaned.error().code, os::win::kAccessDenied);
  EXPECT_TRUE(fs::exists(cef(DOCS) + R"(\cache\f)"));
}

TEST_F(CefCacheTest, DirSize) {
  make_outside();
  fill(world, R"(C:\tree)");
  ASSERT_TRUE(fs::create_symlink(R"(C:\outside\dir)", R"(C:\tree\d1\link)").has_value());
  EXPECT_EQ(client::dir_size(R"(C:\tree)"), 60u);
  EXPECT_EQ(client::dir_size(R"(C:\tree\a)"), 10u);
  // A link asked for directly has size 0, just as it adds nothing to the tree above, and a missing
  // path gives 0 rather than an error.
  EXPECT_EQ(client::dir_size(R"(C:\tree\d1\link)"), 0u);
  EXPECT_EQ(client::dir_size(R"(C:\missing)"), 0u);
}

}  // namespace
}  // namespace ruvo
