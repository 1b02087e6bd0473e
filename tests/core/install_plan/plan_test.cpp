// Update planning: the decision table of quick and full checks, removals, adoption and the
// bytes still to download.
#include <gtest/gtest.h>

#include "hash/hash.h"
#include "install/installed_record.h"
#include "install/plan.h"
#include "plan_fixture.h"
#include "util/util.h"

namespace ruvo {
namespace {

using install::InstallPlan;
using install::Installed;
using install::InstalledFile;
using install::PlanItem;
using manifest::Entry;
using manifest::EntryKind;
using test::entry_of;

constexpr EntryKind CHECK = EntryKind::check;
constexpr EntryKind FILE = EntryKind::file;
constexpr EntryKind RES = EntryKind::res;

// A plan taken apart into its two kinds of step, each in plan order, so a row can state them as
// plain lists.
struct Split {
  std::vector<std::string> fetched;  // entry paths as listed
  std::vector<std::string> removed;
};

// Also checks the order of the plan: once a removal has appeared, no fetch may follow. The check
// is not fatal, so both lists are still filled for the caller's comparison. An item that is not a
// fetch is taken to be a removal and dereferenced as one.
Split split(const InstallPlan& plan) {
  Split out;
  bool removals_started = false;
  for (const PlanItem& item : plan) {
    if (const Entry* entry = item.fetched()) {
      EXPECT_FALSE(removals_started) << "a Fetch step after a Remove step";
      out.fetched.push_back(entry->path);
    } else {
      removals_started = true;
      out.removed.push_back(*item.removed());
    }
  }
  return out;
}

// Builds the record line from a string and not from the disk, so a row can record one content
// while the folder holds another.
InstalledFile recorded(std::string_view content) {
  return InstalledFile{content.size(), hash::sha256_hex(content)};
}

class PlanTest : public test::GtaFolderTest {};

// One row: what is on disk and in the record, what is listed, and the plan in both modes.
struct Row {
  std::string name;
  std::vector<Entry> files;
  // Paths the manifest asks to delete, in the manifest's spelling with forward slashes. `record`
  // below uses keys with backslashes.
  std::vector<std::string> remove;
  std::vector<std::pair<std::string, std::string>> disk;  // written after `record` is taken
  std::map<std::string, InstalledFile> record;
  // The quick and full lists differ in just one row: a recorded plain file swapped for other bytes
  // of the same length.
  std::vector<std::string> fetch_quick;
  std::vector<std::string> fetch_full;
  std::vector<std::string> removed;  // same in both modes
  // Created as directories, for the row where a folder stands in the place of a listed file.
  std::vector<std::string> folders{};
};

// For a plain file the quick check is content when the record holds the listed digest under the
// exact key and the size on disk fits; otherwise it hashes. Code files and check entries are
// compared by digest in both modes. A res entry only has to exist, unless its path is that of a
// code file. Removals do not depend on the mode.
TEST_F(PlanTest, DecisionTable) {
  const std::string good = "content of the right file";
  // With both texts 25 bytes long, comparing sizes cannot tell them apart, so a difference can
  // only be found by hashing.
  const std::string swap = "CONTENT OF THE RIGHT FILE";  // same length, other bytes
  ASSERT_EQ(good.size(), swap.size());
  // Record lookups respect case but removals do not: `Models\A.txd` does not vouch for
  // `models/a.txd`, yet it is not removed either. In the last row `ruvo/B.DLL` has no recorded key
  // and is skipped. `RUVO/b.dll` and `RUVO/B.dll` are both recorded and share the key
  // `ruvo\b.dll`, so the later spelling replaces the earlier. Sorted by key, `a.txt` comes first,
  // then `RUVO/B.dll`, then `ruvo/Z.dll`.
  const std::vector<Row> rows = {
      {"empty manifest, empty record", {}, {}, {}, {}, {}, {}, {}},
      {"plain file missing", {entry_of("models/a.txd", good)}, {}, {}, {}, {"models/a.txd"}, {"models/a.txd"}, {}},
      {"plain file recorded and right",
       {entry_of("models/a.txd", good)}, {}, {{"models\\a.txd", good}},
       {{"models\\a.txd", recorded(good)}}, {}, {}, {}},
      {"same-length swap of a recorded plain file: only the full check sees it",
       {entry_of("models/a.txd", good)}, {}, {{"models\\a.txd", swap}},
       {{"models\\a.txd", recorded(good)}}, {}, {"models/a.txd"}, {}},
      {"same-length swap of a recorded code file is always seen",
       {entry_of("samp.dll", good), entry_of("RUVO/bin/x.dll", good)}, {},
       {{"samp.dll", swap}, {"RUVO\\bin\\x.dll", swap}},
       {{"samp.dll", recorded(good)}, {"RUVO\\bin\\x.dll", recorded(good)}},
       {"samp.dll", "RUVO/bin/x.dll"}, {"samp.dll", "RUVO/bin/x.dll"}, {}},
      {"same-length swap of a recorded check entry is always seen",
       {entry_of("data/handling.cfg", good, CHECK)}, {}, {{"data\\handling.cfg", swap}},
       {{"data\\handling.cfg", recorded(good)}}, {"data/handling.cfg"}, {"data/handling.cfg"}, {}},
      {"code file and check entry that are right",
       {entry_of("dinput8.dll", good, FILE), entry_of("data/x.cfg", good, CHECK)}, {},
       {{"dinput8.dll", good}, {"data\\x.cfg", good}}, {}, {}, {}, {}},
      {"recorded plain file whose size changed",
       {entry_of("models/a.txd", good)}, {}, {{"models\\a.txd", good + "!"}},
       {{"models\\a.txd", recorded(good)}}, {"models/a.txd"}, {"models/a.txd"}, {}},
      {"record with another digest: hashed, found right",
       {entry_of("models/a.txd", good)}, {}, {{"models\\a.txd", good}},
       {{"models\\a.txd", recorded(swap)}}, {}, {}, {}},
      {"unrecorded plain file that is right is current after hashing",
       {entry_of("models/a.txd", good)}, {}, {{"models\\a.txd", good}}, {}, {}, {}, {}},
      {"unrecorded plain file of the right size but wrong content",
       {entry_of("models/a.txd", good)}, {}, {{"models\\a.txd", swap}}, {}, {"models/a.txd"}, {"models/a.txd"}, {}},
      {"res entry present with wrong content, or as a folder, is current",
       {entry_of("audio/a.wav", good, RES), entry_of("audio/b.wav", good, RES)}, {},
       {{"audio\\a.wav", "whatever"}}, {}, {}, {}, {}, {"audio\\b.wav"}},
      {"res entry missing", {entry_of("audio/a.wav", good, RES)}, {}, {}, {}, {"audio/a.wav"}, {"audio/a.wav"}, {}},
      {"code file listed as res is still compared by digest",
       {entry_of("samp.dll", good, RES)}, {}, {{"samp.dll", swap}}, {}, {"samp.dll"}, {"samp.dll"}, {}},
      {"listed digest in capitals matches",
       {Entry{"models/a.txd", good.size(), util::ascii_uppercase(hash::sha256_hex(good)), FILE},
        Entry{"samp.dll", good.size(), util::ascii_uppercase(hash::sha256_hex(good)), FILE}},
       {}, {{"models\\a.txd", good}, {"samp.dll", good}},
       {{"models\\a.txd", recorded(good)}}, {}, {}, {}},
      {"record key differing in case: not recorded, and not removed either",
       {entry_of("models/a.txd", good)}, {}, {{"models\\a.txd", swap}},
       {{"Models\\A.txd", recorded(good)}}, {"models/a.txd"}, {"models/a.txd"}, {}},
      {"remove entry the record does not list is ignored, even when the file exists",
       {}, {"old.asi"}, {{"old.asi", "mod"}}, {}, {}, {}, {}},
      {"remove entry the record lists is planned even when the file is gone",
       {}, {"RUVO/old.asi"}, {}, {{"RUVO\\old.asi", recorded(good)}}, {}, {}, {"RUVO/old.asi"}},
      {"recorded key the manifest no longer lists is removed under the record key",
       {entry_of("models/a.txd", good)}, {}, {{"models\\a.txd", good}},
       {{"models\\a.txd", recorded(good)}, {"RUVO\\gone.dll", recorded(good)}}, {}, {}, {"RUVO\\gone.dll"}},
      {"path listed in files and in remove is fetched and removed",
       {entry_of("models/a.txd", good)}, {"models/a.txd"}, {},
       {{"models\\a.txd", recorded(good)}}, {"models/a.txd"}, {"models/a.txd"}, {"models/a.txd"}},
      {"removals in key order; of recorded spellings in the remove list the last wins",
       {}, {"ruvo/Z.dll", "RUVO/b.dll", "ruvo/B.DLL", "RUVO/B.dll"}, {},
       {{"RUVO\\B.dll", recorded(good)}, {"RUVO\\b.dll", recorded(good)}, {"ruvo\\Z.dll", recorded(good)},
        {"a.txt", recorded(good)}},
       {}, {}, {"a.txt", "RUVO/B.dll", "ruvo/Z.dll"}},
  };

  // `path` and `put` work on `gta`, which the loop points to a new folder each time. The saved
  // base keeps those folders side by side instead of nested in one another.
  const std::string base = gta;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    for (const bool full : {false, true}) {
      SCOPED_TRACE(row.name + (full ? " (full)" : " (quick)"));
      // A folder of its own per row and mode (the hash cache is keyed by path).
      gta = fmt::format("{}\\row {} {}", base, i, full ? "full" : "quick");
      ASSERT_TRUE(os::fs::create_dir_all(gta).has_value());
      for (const auto& [rel, bytes] : row.disk) put(rel, bytes);
      for (const auto& folder : row.folders) ASSERT_TRUE(os::fs::create_dir_all(path(folder)).has_value());
      Installed installed;
      installed.files = row.record;
      manifest::Manifest manifest;
      manifest.files = row.files;
      manifest.remove = row.remove;
      const auto plan = install::plan_update(manifest, gta, installed, full);
      ASSERT_TRUE(plan.has_value()) << plan.error().text();
      // `split` also fails the row if a fetch comes after a removal.
      const Split got = split(*plan);
      EXPECT_EQ(got.fetched, full ? row.fetch_full : row.fetch_quick);
      EXPECT_EQ(got.removed, row.removed);
      // Fetch steps carry the entry exactly as listed.
      for (const PlanItem& item : *plan) {
        if (const Entry* entry = item.fetched()) {
          EXPECT_NE(std::find(row.files.begin(), row.files.end(), *entry), row.files.end());
        }
      }
      // Planning writes nothing.
      for (const auto& [rel, bytes] : row.disk) EXPECT_EQ(get(rel), bytes);
    }
  }
}

// Both files hold the same 300,000 bytes, so the count shows how many of them were read. The three
// calls depend on their order: the first fills the cache with the digest of `samp.dll`, the second
// reads nothing, and the full check reads only `big.img`, because plain files are not served from
// the cache.
TEST_F(PlanTest, QuickCheckTrustsTheRecordAndTheCacheServesCodeFiles) {
  const std::string big(300'000, 'x');
  put("models\\big.img", big);
  put("samp.dll", big);
  manifest::Manifest manifest;
  manifest.files = {entry_of("models/big.img", big), entry_of("samp.dll", big)};
  Installed installed;
  installed.files["models\\big.img"] = recorded(big);

  // The counter is a running total, so each step takes its own starting value and looks at the
  // difference.
  std::uint64_t before = hash::hashed_bytes();
  ASSERT_TRUE(install::plan_update(manifest, gta, installed, false)->empty());
  EXPECT_EQ(hash::hashed_bytes() - before, big.size()) << "only the code file is read";

  before = hash::hashed_bytes();
  ASSERT_TRUE(install::plan_update(manifest, gta, installed, false)->empty());
  EXPECT_EQ(hash::hashed_bytes() - before, 0u) << "the code file's digest comes from the cache";

  before = hash::hashed_bytes();
  ASSERT_TRUE(install::plan_update(manifest, gta, installed, true)->empty());
  EXPECT_EQ(hash::hashed_bytes() - before, big.size()) << "the full check re-reads plain files";
}

// One bad entry must fail the whole plan, not just drop out of it, in both modes.
TEST_F(PlanTest, UnsafePathsLinksAndReadErrorsFailTheWholePlan) {
  ASSERT_TRUE(os::fs::create_dir_all("C:\\Outside").has_value());
  world.write_file("C:\\Outside\\gta3.img", "outside");
  // With `models` as a link, `models/gta3.img` would lead to the file in `C:\Outside`. The error
  // names the link itself, not the file behind it.
  ASSERT_TRUE(os::fs::create_symlink("C:\\Outside", path("models")).has_value());
  put("samp.dll", "abc");

  struct Case {
    const char* name;
    Entry entry;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"unsafe", entry_of("../escape.dll", "x"), "unsafe path: ../escape.dll"},
      {"drive", entry_of("C:/Windows/x.dll", "x"), "unsafe path: C:/Windows/x.dll"},
      {"through a link", entry_of("models/gta3.img", "x"), "refusing symlink or junction: " + path("models")},
      {"link itself", entry_of("models", "x", RES), "refusing symlink or junction: " + path("models")},
  };
  for (const Case& c : cases) {
    manifest::Manifest manifest;
    // The harmless `a.txt` goes first, so a plan that merely skipped the bad entry would succeed
    // and be noticed.
    manifest.files = {entry_of("a.txt", "a"), c.entry};
    for (const bool full : {false, true}) {
      const auto plan = install::plan_update(manifest, gta, Installed{}, full);
      ASSERT_FALSE(plan.has_value()) << c.name;
      EXPECT_EQ(plan.error().text(), c.text) << c.name;
    }
  }
  EXPECT_EQ(world.read_file("C:\\Outside\\gta3.img"), "outside");

  manifest::Manifest manifest;
  // The file on disk holds `abc`, which is as long as the listed `xyz`. Size cannot settle it, so
  // the planner has to open the file and meets the fault.
  manifest.files = {entry_of("samp.dll", "xyz")};
  os::fs::inject_fault(os::fs::FaultOp::Read, path("samp.dll"), os::win::kLockViolation, -1);
  os::fs::inject_fault(os::fs::FaultOp::Open, path("samp.dll"), os::win::kLockViolation, -1);
  const auto plan = install::plan_update(manifest, gta, Installed{}, false);
  // Cleared before the assertions, because a failed `ASSERT` returns at once and would leave the
  // faults in place.
  os::fs::clear_faults();
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().code, os::win::kLockViolation);
}

// Of nine entries only `right.txd` is adopted. The code, check and res entries are passed over
// although their content is right, and the unsafe path is skipped here, whereas `plan_update`
// fails on one. `Known.txd` is already recorded and is not counted again.
TEST_F(PlanTest, AdoptionRecordsRightPlainFilesOnly) {
  const std::string good = "plain file content";
  put("models\\right.txd", good);
  put("models\\wrong.txd", std::string(good.size(), '?'));
  put("models\\short.txd", "short");
  put("samp.dll", good);
  put("data\\checked.cfg", good);
  put("audio\\res.wav", good);
  put("models\\Known.txd", good);
  manifest::Manifest manifest;
  manifest.files = {
      entry_of("models/right.txd", good),
      entry_of("models/wrong.txd", good),
      entry_of("models/short.txd", good),
      entry_of("models/missing.txd", good),
      entry_of("samp.dll", good),
      entry_of("data/checked.cfg", good, CHECK),
      entry_of("audio/res.wav", good, RES),
      entry_of("../unsafe.txd", good),
      Entry{"models/Known.txd", good.size(), util::ascii_uppercase(hash::sha256_hex(good)), FILE},
  };
  Installed installed;
  installed.manifest_version = 3;
  installed.files["models\\Known.txd"] = recorded(good);

  const auto adopted = install::adopt_present_files(manifest, gta, installed);
  ASSERT_TRUE(adopted.has_value()) << adopted.error().text();
  EXPECT_EQ(*adopted, 1u);
  // Comparing the whole record also shows that the manifest version stays at 3 and that the
  // existing entry keeps its lower-case digest although the manifest lists it in capitals.
  Installed want;
  want.manifest_version = 3;
  want.files["models\\Known.txd"] = recorded(good);
  want.files["models\\right.txd"] = recorded(good);
  EXPECT_EQ(installed, want);

  // The next quick check reads nothing for the adopted file.
  manifest.files = {entry_of("models/right.txd", good), entry_of("models/Known.txd", good)};
  // The list now holds only plain files that are recorded, so no code file can add to the count.
  const std::uint64_t before = hash::hashed_bytes();
  ASSERT_TRUE(install::plan_update(manifest, gta, installed, false)->empty());
  EXPECT_EQ(hash::hashed_bytes() - before, 0u);
}

// Entries are recorded as the list is worked through, so `a.txt` is already in the caller's record
// when `b.txt` cannot be opened. A caller that gets the error still holds a changed record.
TEST_F(PlanTest, AdoptionStopsAtAReadErrorKeepingWhatItRecorded) {
  put("a.txt", "aaa");
  put("b.txt", "bbb");
  manifest::Manifest manifest;
  manifest.files = {entry_of("a.txt", "aaa"), entry_of("b.txt", "bbb")};
  os::fs::inject_fault(os::fs::FaultOp::Open, path("b.txt"), os::win::kSharingViolation, -1);
  Installed installed;
  const auto adopted = install::adopt_present_files(manifest, gta, installed);
  os::fs::clear_faults();
  ASSERT_FALSE(adopted.has_value());
  EXPECT_EQ(adopted.error().code, os::win::kSharingViolation);
  EXPECT_EQ(installed.files.size(), 1u);
  EXPECT_TRUE(installed.files.contains("a.txt"));
}

// A fetch counts its listed size less what its `.ruvo-part` file holds: 1000 - 400 = 600, and a
// full part leaves 0. A part of 1500 bytes cannot belong to a file of 1000, so the whole size
// counts again instead of the subtraction going below zero. Removals add nothing.
TEST_F(PlanTest, RemainingBytesCountWhatPartialDownloadsHold) {
  const Entry entry{"RUVO/bin/big.dll", 1000, std::string(64, 'a'), FILE};
  const InstallPlan plan = {PlanItem::fetch(entry), PlanItem::remove("old.dll")};
  struct Case {
    const char* name;
    std::optional<std::size_t> part;
    std::uint64_t want;
  };
  for (const Case& c : std::vector<Case>{{"no part", std::nullopt, 1000},
                                          {"400 bytes held", 400, 600},
                                          {"complete part", 1000, 0},
                                          {"part longer than the file", 1500, 1000}}) {
    // Each row sets up the part file afresh. Without a part, a leftover is deleted, and the result
    // is ignored because there may be none.
    if (c.part) {
      put("RUVO\\bin\\big.dll.ruvo-part", std::string(*c.part, 'p'));
    } else {
      (void)os::fs::remove_file(path("RUVO\\bin\\big.dll.ruvo-part"));
    }
    EXPECT_EQ(install::remaining_bytes(plan, gta), c.want) << c.name;
  }
  // An unsafe path is no error here; it counts in full. The sum is 77 for that entry plus 1000 -
  // 250 = 750 for the other.
  const InstallPlan unsafe = {PlanItem::fetch(Entry{"../x.dll", 77, std::string(64, 'a'), FILE}),
                              PlanItem::fetch(entry)};
  put("RUVO\\bin\\big.dll.ruvo-part", std::string(250, 'p'));
  EXPECT_EQ(install::remaining_bytes(unsafe, gta), 77u + 750u);
  EXPECT_EQ(install::remaining_bytes({}, gta), 0u);
}

// Each call to `next_removal` moves the walk on to the next listed path that is recorded and gives
// its lower-case key together with the listed spelling. `b.dll` is skipped because only `B.dll` is
// recorded, and `missing.dll` because nothing is. After that the walk stays without a value to
// give.
TEST(PlanHelpers, RemovalWalkAndMapKeepOnlyRecordedPaths) {
  Installed installed;
  installed.files["a\\x.dll"] = InstalledFile{1, std::string(64, 'a')};
  installed.files["B.dll"] = InstalledFile{1, std::string(64, 'a')};
  const std::vector<std::string> remove = {"a/x.dll", "b.dll", "B.dll", "missing.dll"};
  install::RemovalWalk walk(remove, installed);
  EXPECT_EQ(install::next_removal(walk), (std::pair<std::string, std::string>{"a\\x.dll", "a/x.dll"}));
  EXPECT_EQ(install::next_removal(walk), (std::pair<std::string, std::string>{"b.dll", "B.dll"}));
  EXPECT_EQ(install::next_removal(walk), std::nullopt);
  // Needs a new walk, since the first one has been used up.
  EXPECT_EQ(install::collect_removals(install::RemovalWalk(remove, installed)).size(), 2u);

  // Slashes are converted before the lookup, but case has to match exactly.
  EXPECT_TRUE(install::in_installed_map(installed, "a/x.dll"));
  EXPECT_FALSE(install::in_installed_map(installed, "A/x.dll"));

  InstallPlan plan = {PlanItem::fetch(Entry{})};
  // The map supplies the order: removals are appended behind the existing fetch by key, `a` before
  // `z`, and each step carries the spelling stored as the value.
  install::extend_plan_from_map({{"z", "Z"}, {"a", "A"}}, plan);
  EXPECT_EQ(plan, (InstallPlan{PlanItem::fetch(Entry{}), PlanItem::remove("A"), PlanItem::remove("Z")}));

  // Both spellings reduce to one lower-case key with backslashes, so the set holds a single path.
  const std::vector<Entry> files = {entry_of("RUVO/Bin/X.dll", "x"), entry_of("ruvo\\bin\\x.DLL", "y")};
  EXPECT_EQ(install::manifest_path_set(files), (std::set<std::string>{"ruvo\\bin\\x.dll"}));
}

}  // namespace
}  // namespace ruvo
