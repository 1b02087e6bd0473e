/*
 * Tests the check of a game folder against a table of stock files: the report it returns, the
 * digests it keeps between runs, and the parser for the table. The fixture writes invented files
 * into a temporary world and builds the matching table from the same bytes, so an untouched folder
 * gives an empty report. A test then changes a file, a timestamp or the outcome of an open, checks
 * again and compares whole reports. Paths start as table paths with '/', become Windows paths
 * through win_path, and are mapped to host paths where a POSIX call needs them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gamecheck/gamecheck.h"
#include "hash/hash.h"
#include "os/fs.h"
#include "support/world_fixture.h"

namespace ruvo {
namespace {

namespace fs = os::fs;
using gamecheck::MismatchCategory;
using gamecheck::MismatchReason;
using gamecheck::StockDigest;
using gamecheck::StockFile;

// Has no trailing separator, because win_path puts one between this and the relative path.
constexpr std::string_view GTA = R"(C:\Games\GTA)";
constexpr std::uint64_t MIB = 1'048'576;

// The digests the tests expect are computed here from the same bytes that go to disk, so no
// fixture file needs a hash written by hand.
std::string sha_hex(std::string_view bytes) {
  hash::Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish_hex();
}

// Gives repeatable bytes that step by 7 modulo 251: offset 0 holds the seed, offset 1 seed + 7,
// and offset 36 seed + 1, since 252 % 251 is 1. Two different seeds differ at every offset, which
// makes same-size files with other contents easy to produce.
std::string pattern(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + (i * 7) % 251);
  return bytes;
}

// Turns "data/handling.cfg" into C:\Games\GTA\data\handling.cfg. Tests also use the result as a
// cache key and as the path of an injected fault, so the spelling has to agree with the one the
// check builds.
std::string win_path(std::string_view relative) {
  std::string out = std::string(GTA) + "\\" + std::string(relative);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// The bytes each row's stock file holds, and a table that lists them.
struct StockFolder {
  // Both lists use the table's relative paths with '/'; the second string here is the file's whole
  // content.
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<StockFile> table;
};

StockFolder make_stock_folder() {
  StockFolder folder;
  // The row is built first because it copies the path and hashes the bytes; the last statement
  // moves both away, so swapping the two would hash a moved-from string.
  const auto full = [&](std::string path, std::string bytes, MismatchCategory category) {
    folder.table.push_back(StockFile{path, bytes.size(), StockDigest::Kind::Full,
                                     StockDigest{StockDigest::Kind::Full, sha_hex(bytes), ""}, category});
    folder.files.emplace_back(std::move(path), std::move(bytes));
  };
  full("data/handling.cfg", pattern(64'532, 'h'), MismatchCategory::gameplay);
  full("data/weapon.dat", pattern(11'585, 'w'), MismatchCategory::gameplay);
  full("data/timecyc.dat", pattern(40'037, 't'), MismatchCategory::visual_other);
  // A row whose digest is not known: its size is all that is compared.
  const std::string unknown = pattern(576, 's');
  // The digest is nullopt, so tests can put any 576 bytes here and still expect a match.
  folder.table.push_back(StockFile{"data/surface.dat", unknown.size(), StockDigest::Kind::Full, std::nullopt,
                                   MismatchCategory::visual_other});
  folder.files.emplace_back("data/surface.dat", unknown);
  // Head and tail of 1 MiB each with a middle that is never read.
  const std::string img = pattern(3 * MIB + 5, 'i');
  // The image is 3 MiB + 5 bytes long: the head covers the first MiB, the tail starts at 2 MiB +
  // 5, and the 1 MiB + 5 bytes between them belong to neither digest.
  folder.table.push_back(StockFile{
      "models/gta3.img", img.size(), StockDigest::Kind::HeadTail,
      StockDigest{StockDigest::Kind::HeadTail, sha_hex(std::string_view(img).substr(0, MIB)),
                  sha_hex(std::string_view(img).substr(img.size() - MIB))},
      MismatchCategory::gameplay});
  folder.files.emplace_back("models/gta3.img", img);
  return folder;
}

// Gives each test a fresh stock folder, its table and an empty cache. Calls to check() within one
// test share that cache, so a second call shows what was remembered from the first.
class GameCheckTest : public test::WorldTest {
 protected:
  void SetUp() override {
    stock = make_stock_folder();
    for (const auto& [path, bytes] : stock.files) world.write_file(win_path(path), bytes);
  }
  // Faults injected with a count of -1 do not run out, so they are cleared here to keep them from
  // reaching the next test.
  void TearDown() override { fs::clear_faults(); }

  gamecheck::GameCheckReport check() { return gamecheck::check_files(cache, GTA, stock.table); }
  void fail_every_open() {
    // The fault is keyed by the full Windows path, one for each row, so any file the check opens
    // afterwards turns into an error in the report.
    for (const auto& row : stock.table) fs::inject_fault(fs::FaultOp::Open, win_path(row.path), 32, -1);
  }

  StockFolder stock;
  gamecheck::GameCheckCache cache;
};

TEST_F(GameCheckTest, StockFolderGivesThreeEmptyLists) {
  // The cache starts empty, so this first run has to hash each row with a known digest; the JSON
  // keeps all three keys even when their lists are empty.
  const auto report = check();
  EXPECT_EQ(report, gamecheck::GameCheckReport{});
  EXPECT_EQ(gamecheck::to_json(report), R"({"mismatches":[],"errors":[],"gameplay_mismatches":[]})");
}

// Writes stock.table out in the text format and has the check load it through an environment
// variable. The variable takes effect between calls in one process, so the same call gives
// different reports before and after it is set.
TEST_F(GameCheckTest, ATestBuildChecksAgainstTheTableItIsNamed) {
  std::string text = "# a table of the test's own\n";
  for (const StockFile& row : stock.table) {
    // A dash stands for a digest that is not known, as in the data/surface.dat row.
    std::string digest = "-";
    if (row.digest)
      digest = row.digest->head +
               (row.kind == StockDigest::Kind::HeadTail ? ":" + row.digest->tail : "");
    // One row is five fields split by tabs: path, size, kind, digest and category. The surface row
    // becomes data/surface.dat, 576, full, - and visual_other.
    text += row.path + "\t" + std::to_string(row.size) + "\t" +
            (row.kind == StockDigest::Kind::Full ? "full" : "head_tail") + "\t" + digest + "\t" +
            (row.category == MismatchCategory::gameplay ? "gameplay" : "visual_other") + "\n";
  }
  const std::string table = world.root() + "/stock_files.tsv";
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next check reads it.
  std::ofstream(table) << text;
  // The invented files cannot match the built-in digests, so a report with entries shows that the
  // named table is not in use yet.
  EXPECT_NE(gamecheck::check_files(cache, GTA, 2),
            gamecheck::GameCheckReport{});  // the built-in table

  world.set_env("RUVO_TEST_STOCK_TABLE", table);
  EXPECT_EQ(gamecheck::check_files(cache, GTA, 2), gamecheck::GameCheckReport{});
  // Seven bytes instead of 64'532, so the size alone gives the mismatch.
  world.write_file(win_path("data/handling.cfg"), "changed");
  EXPECT_EQ(gamecheck::check_files(cache, GTA, 2).gameplay_mismatches,
            std::vector<std::string>{"data/handling.cfg"});

  // A table that cannot be used is an error, never "all stock".
  std::ofstream(table) << "data/handling.cfg\t12\tfull\n";
  // The row just written has three of the five fields. The error is reported against the table's
  // file name, and its text counts lines from 1.
  auto broken = gamecheck::check_files(cache, GTA, 2);
  ASSERT_EQ(broken.errors.size(), 1u);
  EXPECT_EQ(broken.errors[0].path, "stock_files.tsv");
  EXPECT_TRUE(broken.errors[0].error.starts_with("stock table line 1: ")) << broken.errors[0].error;
  // A named table that does not exist gives an error as well, with no fall back to the built-in
  // one.
  world.set_env("RUVO_TEST_STOCK_TABLE", table + ".missing");
  EXPECT_EQ(gamecheck::check_files(cache, GTA, 2).errors.size(), 1u);
}

// Each case makes one change to a complete stock folder and states the whole report. A gameplay
// mismatch appears in two lists, a visual one only in the first, and a path that could not be
// checked only under errors.
TEST_F(GameCheckTest, ChangedFiles) {
  struct Case {
    std::string name;
    std::function<void(test::TempWorld&)> change;
    gamecheck::GameCheckReport want;
  };
  // Several cases capture this lambda by reference, so it has to be declared before them and
  // outlive the loop that runs them.
  const auto native = [](test::TempWorld& w, std::string_view rel) { return w.native(win_path(rel)); };
  const std::vector<Case> cases = {
      {"missing gameplay file",
       [&](test::TempWorld& w) { ASSERT_EQ(::unlink(native(w, "data/handling.cfg").c_str()), 0); },
       {{{"data/handling.cfg", MismatchCategory::gameplay, MismatchReason::missing}}, {}, {"data/handling.cfg"}}},
      {"visual file of another size",
       [](test::TempWorld& w) { w.write_file(win_path("data/timecyc.dat"), "short"); },
       {{{"data/timecyc.dat", MismatchCategory::visual_other, MismatchReason::different}}, {}, {}}},
      {"same size, other bytes",
       [](test::TempWorld& w) { w.write_file(win_path("data/weapon.dat"), pattern(11'585, 'x')); },
       {{{"data/weapon.dat", MismatchCategory::gameplay, MismatchReason::different}}, {}, {"data/weapon.dat"}}},
      {"directory in place of a file",
       [&](test::TempWorld& w) {
         // The file has to go first, since mkdir fails when the name already exists.
         ASSERT_EQ(::unlink(native(w, "data/weapon.dat").c_str()), 0);
         ASSERT_EQ(::mkdir(native(w, "data/weapon.dat").c_str(), 0755), 0);
       },
       {{}, {{"data/weapon.dat", "not a regular file"}}, {}}},
      {"unknown digest, other bytes of the same size match",
       [](test::TempWorld& w) { w.write_file(win_path("data/surface.dat"), pattern(576, 'q')); },
       {}},
      {"unknown digest, another size",
       [](test::TempWorld& w) { w.write_file(win_path("data/surface.dat"), "x"); },
       {{{"data/surface.dat", MismatchCategory::visual_other, MismatchReason::different}}, {}, {}}},
      {"unknown digest, missing",
       [&](test::TempWorld& w) { ASSERT_EQ(::unlink(native(w, "data/surface.dat").c_str()), 0); },
       {{{"data/surface.dat", MismatchCategory::visual_other, MismatchReason::missing}}, {}, {}}},
      {"img middle changed: only head and tail count",
       [&](test::TempWorld& w) {
         // Opening for both input and output keeps the existing content; output alone would
         // truncate the file and turn this into a size mismatch.
         std::fstream f(native(w, "models/gta3.img"), std::ios::in | std::ios::out | std::ios::binary);
         // The middle runs from 1 MiB up to 2 MiB + 5, so an offset of 1 MiB + 10 lies outside
         // both hashed parts.
         f.seekp(static_cast<std::streamoff>(MIB + 10));
         f.write("XXXX", 4);
       },
       {}},
      {"img tail changed",
       [&](test::TempWorld& w) {
         std::fstream f(native(w, "models/gta3.img"), std::ios::in | std::ios::out | std::ios::binary);
         // Writes offsets 3 MiB to 3 MiB + 3 of a file of 3 MiB + 5 bytes: inside the tail, with
         // the size unchanged. The pattern never has four equal bytes in a row, so the content
         // does change.
         f.seekp(static_cast<std::streamoff>(3 * MIB));
         f.write("XXXX", 4);
       },
       {{{"models/gta3.img", MismatchCategory::gameplay, MismatchReason::different}}, {}, {"models/gta3.img"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the last case left, such as the directory standing where data/weapon.dat has to
    // be written again.
    std::filesystem::remove_all(world.native(GTA));
    for (const auto& [path, bytes] : stock.files) world.write_file(win_path(path), bytes);
    // An ASSERT that fails inside the change leaves only that lambda, so the comparison below
    // still runs for the case.
    c.change(world);
    // A new cache for each case keeps digests of the previous folder from answering for files
    // rewritten at the same size.
    gamecheck::GameCheckCache fresh;
    EXPECT_EQ(gamecheck::check_files(fresh, GTA, stock.table), c.want);
  }
}

// Once the first run has filled the cache, each open is made to fail. An equal second report
// therefore proves that sizes, times and cached digests were enough, for the mismatching file too.
TEST_F(GameCheckTest, SecondCheckOfUnchangedFolderOpensNoFile) {
  world.write_file(win_path("data/weapon.dat"), pattern(11'585, 'x'));  // a kept digest mismatch
  const auto first = check();
  ASSERT_TRUE(first.errors.empty());
  // Without one real mismatch the comparison below could pass on two empty reports.
  ASSERT_EQ(first.mismatches.size(), 1u);
  fail_every_open();
  EXPECT_EQ(check(), first);
}

TEST_F(GameCheckTest, CachedDigestStandsUntilSizeOrTimeChanges) {
  ASSERT_EQ(check(), gamecheck::GameCheckReport{});
  const std::string path = win_path("data/handling.cfg");
  // Read before the rewrite, because this is the time the cache entry was made with.
  const auto before = fs::metadata(path);
  ASSERT_TRUE(before);
  // Same size and last-write time: the cache answers and the change goes unseen.
  world.write_file(path, pattern(64'532, 'z'));
  ASSERT_TRUE(fs::set_last_write(path, before->last_write));
  EXPECT_EQ(check(), gamecheck::GameCheckReport{});
  // Touching the file makes the next check read it again.
  ASSERT_TRUE(fs::set_last_write(path, before->last_write + 10'000'000));
  // Only the timestamp moved since the last check, yet the bytes written earlier are now found to
  // differ.
  const gamecheck::GameCheckReport changed{
      {{"data/handling.cfg", MismatchCategory::gameplay, MismatchReason::different}}, {}, {"data/handling.cfg"}};
  EXPECT_EQ(check(), changed);
}

// A file that cannot be opened is neither a match nor a mismatch. The first check fills the cache,
// the second meets the lock and the third succeeds without any further change to the file.
TEST_F(GameCheckTest, LockedFileIsAnErrorAndIsTriedAgain) {
  ASSERT_EQ(check(), gamecheck::GameCheckReport{});
  // Touched, so the next check has to open it.
  const std::string path = win_path("data/timecyc.dat");
  const auto before = fs::metadata(path);
  ASSERT_TRUE(before);
  ASSERT_TRUE(fs::set_last_write(path, before->last_write + 10'000'000));
  // The count of 1 makes a single open fail, which leaves the third check free to read the file.
  fs::inject_fault(fs::FaultOp::Open, path, os::win::kSharingViolation, 1);
  const auto locked = check();
  ASSERT_EQ(locked.errors.size(), 1u);
  EXPECT_EQ(locked.errors[0].path, "data/timecyc.dat");
  EXPECT_EQ(locked.errors[0].error, os::IoError::from_code(os::win::kSharingViolation).text());
  EXPECT_TRUE(locked.mismatches.empty());
  // The entry from the first check is gone as well: a failed read must not leave an old digest
  // behind.
  EXPECT_FALSE(cache.contains(path));
  EXPECT_EQ(check(), gamecheck::GameCheckReport{});
  EXPECT_TRUE(cache.contains(path));
}

// The folder may use '/' or end in a separator, but the report repeats the path as the table
// spells it, not a piece cut from the joined path.
TEST_F(GameCheckTest, ReportKeepsTableSeparatorsWhateverTheFolderUses) {
  ASSERT_EQ(::unlink(world.native(win_path("data/handling.cfg")).c_str()), 0);
  for (const std::string folder : {"C:/Games/GTA", "C:\\Games\\GTA\\", "C:/Games/GTA/"}) {
    // A new cache for each spelling, so no entry made under one can serve another.
    gamecheck::GameCheckCache fresh;
    const auto report = gamecheck::check_files(fresh, folder, stock.table);
    ASSERT_EQ(report.mismatches.size(), 1u) << folder;
    EXPECT_EQ(report.mismatches[0].path, "data/handling.cfg");
    EXPECT_EQ(report.gameplay_mismatches, std::vector<std::string>{"data/handling.cfg"});
  }
}

TEST_F(GameCheckTest, ReportAndCacheAreTheSameOnOneAndEightThreads) {
  // Many rows, every fourth file changed, missing, replaced by a folder or locked.
  std::vector<StockFile> table = stock.table;
  // Filled in table order, so the comparison also requires the report to follow the table rather
  // than the order in which threads finish. The stock rows at the front match and add nothing.
  gamecheck::GameCheckReport want;
  // Six rounds of eight rows, in which the even ones stay stock. Row 33 shows both cycles: 33 % 8
  // is 1, so it is changed, and 33 % 3 is 0, so it is gameplay.
  for (int i = 0; i < 48; ++i) {
    const std::string rel = "data/extra" + std::to_string(100 + i) + ".dat";
    const std::string bytes = pattern(2'000 + static_cast<std::size_t>(i) * 613, static_cast<char>('a' + i % 20));
    const auto category = i % 3 == 0 ? MismatchCategory::gameplay : MismatchCategory::visual_other;
    table.push_back(StockFile{rel, bytes.size(), StockDigest::Kind::Full,
                              StockDigest{StockDigest::Kind::Full, sha_hex(bytes), ""}, category});
    switch (i % 8) {
      case 1:
        // Keeps the listed size, so that only the digest can reveal the change.
        world.write_file(win_path(rel), std::string(bytes.size(), '#'));
        want.mismatches.push_back({rel, category, MismatchReason::different});
        break;
      case 3:
        want.mismatches.push_back({rel, category, MismatchReason::missing});
        break;
      case 5:
        ASSERT_TRUE(fs::create_dir_all(win_path(rel)));
        want.errors.push_back({rel, "not a regular file"});
        break;
      case 7:
        world.write_file(win_path(rel), bytes);
        // A count of -1 keeps the file locked through all four checks below, two for each thread
        // count.
        fs::inject_fault(fs::FaultOp::Open, win_path(rel), os::win::kSharingViolation, -1);
        want.errors.push_back({rel, os::IoError::from_code(os::win::kSharingViolation).text()});
        break;
      default:
        world.write_file(win_path(rel), bytes);
    }
    // Rows that end as errors stay out of this list even when they are gameplay files.
    if (category == MismatchCategory::gameplay && (i % 8 == 1 || i % 8 == 3)) {
      want.gameplay_mismatches.push_back(rel);
    }
  }
  // Keeps path and digest only and sorts by path, so two caches can be compared whatever else
  // their entries hold.
  const auto cached_digests = [](const gamecheck::GameCheckCache& c) {
    std::map<std::string, std::string> out;
    for (const auto& [path, entry] : c) out[path] = entry.digest.head + ":" + entry.digest.tail;
    return out;
  };
  std::vector<gamecheck::GameCheckReport> reports;
  std::vector<std::map<std::string, std::string>> caches;
  for (const unsigned threads : {1u, 8u}) {
    gamecheck::GameCheckCache fresh;
    reports.push_back(gamecheck::check_files(fresh, GTA, table, threads));
    // Again from the filled cache: the same report.
    EXPECT_EQ(gamecheck::check_files(fresh, GTA, table, threads), reports.back()) << threads;
    caches.push_back(cached_digests(fresh));
  }
  EXPECT_EQ(reports[0], want);
  EXPECT_EQ(reports[1], want);
  // Each cache holds 34 entries: four stock rows with a digest, plus five in each of six rounds,
  // the four untouched files and the changed one.
  EXPECT_EQ(caches[0], caches[1]);
  // Rows with a known digest and a readable file of the listed size are cached, others not.
  EXPECT_EQ(caches[1].size(), 4u + 48u / 8u * 5u);
}

// The bytes this process has read through read(2) and friends so far.
std::uint64_t bytes_read_by_process() {
  // On Linux, rchar counts bytes handed over by read calls, page cache hits included, so the
  // figure does not depend on whether the file was cached.
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  // Extraction splits at white space, so the key keeps its colon.
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  // FAIL() returns without a value and cannot be used in this function; this records the failure
  // and lets it return 0.
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// Hashing the whole file would read about 896 MiB. The test builds one of that size with real data
// only at its ends and measures how much the check reads.
TEST(GameCheckImg, FullSizeImgReadsOnlyItsHeadAndTail) {
  test::TempWorld world;
  constexpr std::uint64_t IMG_SIZE = 940'064'768;
  const std::string head = pattern(MIB, 'a');
  const std::string tail = pattern(MIB, 'b');
  const std::string win = win_path("models/gta3.img");
  world.write_file(win, head);
  {
    // Opened without O_TRUNC, so the head written above survives.
    const int fd = ::open(world.native(win).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(IMG_SIZE)), 0);  // sparse middle
    // Ends exactly at IMG_SIZE, so the file does not grow past the size in the table.
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(IMG_SIZE - MIB)),
              static_cast<ssize_t>(MIB));
    ::close(fd);
  }
  const std::vector<StockFile> table{StockFile{
      "models/gta3.img", IMG_SIZE, StockDigest::Kind::HeadTail,
      StockDigest{StockDigest::Kind::HeadTail, sha_hex(head), sha_hex(tail)}, MismatchCategory::gameplay}};
  gamecheck::GameCheckCache cache;
  // Taken right before the check, so that writing the file and hashing the expected parts do not
  // count.
  const std::uint64_t before = bytes_read_by_process();
  EXPECT_EQ(gamecheck::check_files(cache, GTA, table), gamecheck::GameCheckReport{});
  const std::uint64_t read = bytes_read_by_process() - before;
  // At least 2 MiB shows that both parts were read; staying under 3 MiB leaves less than 1 MiB for
  // other reads, such as the one of /proc/self/io itself.
  EXPECT_GE(read, 2 * MIB);
  EXPECT_LT(read, 3 * MIB);
}

TEST(HashExact, HashesExactlyTheBytesAskedFor) {
  test::TempWorld world;
  const std::string path = R"(C:\f.bin)";
  world.write_file(path, "abcdef");
  auto file = fs::File::open(path, fs::OpenMode::Read);
  ASSERT_TRUE(file);
  // Reads from the current position and moves it on, so the next call starts at "d". The expected
  // value is the well-known SHA-256 of "abc".
  auto abc = gamecheck::hash_exact(*file, 3);
  ASSERT_TRUE(abc);
  EXPECT_EQ(*abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto rest = gamecheck::hash_exact(*file, 4);  // only "def" is left
  ASSERT_FALSE(rest);
  EXPECT_EQ(rest.error().text(), "file shortened during check");
  // A file that shrinks while being read must stay distinct from one that is missing, which the
  // report treats as a mismatch.
  EXPECT_NE(rest.error().kind, os::ErrorKind::NotFound);
}

// Pins the built-in table: its length, the rows at both ends and the order of the gameplay files,
// which a report repeats. A reordered or edited table fails here.
TEST(StockTable, BuiltInTableListsSixteenFilesInCheckingOrder) {
  const auto& table = gamecheck::builtin_stock_table();
  ASSERT_TRUE(table) << table.error();
  ASSERT_EQ(table->size(), 16u);
  EXPECT_EQ((*table)[0].path, "data/handling.cfg");
  EXPECT_EQ((*table)[0].size, 64'532u);
  ASSERT_TRUE((*table)[0].digest);
  EXPECT_EQ((*table)[0].digest->head, "b6d06109441c342a000e8bec367ffac1bd949cd12690372dc01a2c025d6c0240");
  const StockFile& img = (*table)[14];
  EXPECT_EQ(img.path, "models/gta3.img");
  EXPECT_EQ(img.size, 940'064'768u);
  EXPECT_EQ(img.kind, StockDigest::Kind::HeadTail);
  ASSERT_TRUE(img.digest);
  EXPECT_EQ(img.digest->head, "10446e5d9d29cb1ea8ecae57daebe198ddd927a39376e6838a84b4da03debf11");
  EXPECT_EQ(img.digest->tail, "6d95ff09db438765309677d78e7d26501fbd83b4185abe55f23cebafa9da8bb9");
  EXPECT_EQ((*table)[15].path, "anim/ped.ifp");
  // Collected in table order, so the comparison fixes the order as well as which five of the
  // sixteen rows count as gameplay.
  std::vector<std::string> gameplay;
  for (const auto& row : *table) {
    if (row.category == MismatchCategory::gameplay) gameplay.push_back(row.path);
  }
  EXPECT_EQ(gameplay, (std::vector<std::string>{"data/handling.cfg", "data/weapon.dat", "data/melee.dat",
                                                 "models/gta3.img", "anim/ped.ifp"}));
}

// Each bad row breaks one rule and is otherwise valid, so a rejection points to that rule.
TEST(StockTable, MalformedRowsAreRejected) {
  const std::string digest(64, 'a');
  const std::vector<std::string> bad = {
      "data/a\t12\tfull\t-",                                     // four fields
      "data/a\t12x\tfull\t-\tgameplay",                          // size
      "data/a\t12\twhole\t-\tgameplay",                          // kind
      "data/a\t12\tfull\t" + std::string(64, 'A') + "\tgameplay",  // upper-case digest
      "data/a\t12\thead_tail\t" + digest + "\tgameplay",         // one digest for head_tail
      "data/a\t12\tfull\t-\tvisual",                             // category
      "data\\a\t12\tfull\t-\tgameplay",                          // separator
  };
  for (const auto& line : bad) EXPECT_FALSE(gamecheck::parse_stock_table(line)) << line;
  // The comment, the blank line and the final newline give no rows. A head_tail digest is two
  // hashes joined by a colon, head first.
  auto ok = gamecheck::parse_stock_table("# c\n\ndata/a\t12\thead_tail\t" + digest + ":" + digest +
                                         "\tvisual_other\n");
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_EQ((*ok)[0].digest->tail, digest);
}

}  // namespace
}  // namespace ruvo
