// What the launcher relies on from the file system (os/fs.h), on whichever side of the seam
// is built: the stand-in on Linux, Win32 under wine64.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract.h"
#include "os/fs.h"
#include "os/path_names.h"

namespace ruvo::test::contract {
namespace {

namespace fs = os::fs;

// The Windows code of a failed result (0 when it succeeded or carried none).
template <class T>
std::int32_t code_of(const os::IoResult<T>& result) {
  // Success is 0, which no expected failure code equals, so a call that wrongly succeeds shows up
  // in the comparison.
  if (result) return 0;
  // A failure without a code gives -1 and so stays apart from success.
  return result.error().code.value_or(-1);
}

constexpr const char* WINE_READONLY =
    "wine lets root write, replace and delete read-only files (Windows refuses: 5)";
constexpr const char* WINE_SYMLINK = "wine's CreateSymbolicLinkW returns TRUE and makes nothing";

class FsContract : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so tests may reuse file names without meeting
  // each other's files.
  Scratch scratch;
};

// Names go out and come back as UTF-8, with a blank in them as well, through create, write, read
// and list.
TEST_F(FsContract, KoreanNamesAreWrittenListedAndReadBack) {
  const std::string folder = scratch.path("게임 폴더");
  ASSERT_TRUE(fs::create_dir(folder));
  const std::string file = fs::join(folder, "설정 파일.txt");
  ASSERT_TRUE(fs::write(file, "안녕"));
  auto bytes = fs::read(file);
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_EQ(*bytes, "안녕");
  auto entries = fs::read_dir(folder);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "설정 파일.txt");
  EXPECT_TRUE((*entries)[0].metadata.is_file);
  // The size counts bytes, not characters: the two syllables take three bytes each in UTF-8, so 6.
  EXPECT_EQ((*entries)[0].metadata.size, std::string("안녕").size());
  EXPECT_EQ(fs::file_name(file), "설정 파일.txt");
}

// The error codes callers tell apart, with the system's words in the text.
TEST_F(FsContract, FailuresCarryTheWindowsCodes) {
  // The rows below need a file that exists and a folder that is not empty.
  const std::string present = scratch.path("present.txt");
  ASSERT_TRUE(fs::write(present, "x"));
  ASSERT_TRUE(fs::create_dir(scratch.path("full")));
  ASSERT_TRUE(fs::write(scratch.path("full\\inside.txt"), "x"));

  struct Case {
    const char* what;
    std::int32_t got;
    std::int32_t want;
  };
  // The calls run while the table is being built, from top to bottom. Each is expected to fail and
  // change nothing, so one row does not disturb the next. A missing file and a missing folder on
  // the way to it must give different codes.
  const Case cases[] = {
      {"open a missing file", code_of(fs::read(scratch.path("missing.txt"))), os::win::kFileNotFound},
      {"open below a missing folder", code_of(fs::read(scratch.path("nowhere\\x.txt"))), os::win::kPathNotFound},
      {"create an existing folder", code_of(fs::create_dir(scratch.path("full"))), os::win::kAlreadyExists},
      {"create a file that exists", code_of(fs::write_new(present, "y")), os::win::kFileExists},
      {"remove a folder that is not empty", code_of(fs::remove_dir(scratch.path("full"))), os::win::kDirNotEmpty},
      {"remove a folder as a file", code_of(fs::remove_file(scratch.path("full"))), os::win::kAccessDenied},
      {"open a folder as a file", code_of(fs::File::open(scratch.path("full"), fs::OpenMode::Read)),
       os::win::kAccessDenied},
      {"list a file", code_of(fs::read_dir(present)), os::win::kDirectory},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  // Kind and text are checked next to the code, since callers may branch on the one and show the
  // other.
  const auto missing = fs::read(scratch.path("missing.txt"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, os::ErrorKind::NotFound);
  EXPECT_EQ(missing.error().text(), "The system cannot find the file specified. (os error 2)");
}

TEST_F(FsContract, ANameLongerThanWindowsAllowsFailsWith206) {
  if (on_wine()) GTEST_SKIP() << "wine reports a name past the length limit as missing (2; Windows: 206)";
  // 300 characters are more than the 255 that Windows file systems allow for one name, while the
  // name has no forbidden character that could fail first.
  const std::string name(300, 'a');
  EXPECT_EQ(code_of(fs::write(scratch.path(name), "x")), os::win::kFilenameExcedRange);
}

// What a GTA folder is measured against: the path limit of a program without long-path
// support, MAX_PATH less its terminating NUL (the stand-in's, without a world fact).
TEST_F(FsContract, ThePathLimitOfTheGameIsMaxPath) { EXPECT_EQ(os::path_names::max_path_units(), 259u); }

// A file held open without sharing (another program, an anti-virus scan) refuses the launcher.
TEST_F(FsContract, AFileHeldWithoutSharingFailsWith32) {
  // The file is written before it is held, so the refusals below come from the lock and not from a
  // missing file.
  const std::string file = scratch.path("held.bin");
  ASSERT_TRUE(fs::write(file, "x"));
  if (!scratch.hold_exclusively(file)) GTEST_SKIP() << "the stand-in has no sharing locks (its fault hooks stand in)";
  // Reading, writing and renaming must each report the lock, as a caller may meet it at any of the
  // three.
  EXPECT_EQ(code_of(fs::read(file)), os::win::kSharingViolation);
  EXPECT_EQ(code_of(fs::write(file, "y")), os::win::kSharingViolation);
  EXPECT_EQ(code_of(fs::rename(file, scratch.path("moved.bin"))), os::win::kSharingViolation);
}

// A full disk cannot be had on demand on either side: the fault hook gives it, and both
// sides must pass it through with the kind and text of Windows.
TEST_F(FsContract, FaultHooksReachEveryWriteWithTheWindowsText) {
  const std::string file = scratch.path("big.bin");
  // The fault is tied to one operation and one path, so other file work goes on as usual.
  fs::inject_fault(fs::FaultOp::Write, file, os::win::kDiskFull);
  const auto written = fs::write(file, "x");
  // Cleared before the first assertion: a failed ASSERT leaves the test, and the fault would stay
  // set for later ones.
  fs::clear_faults();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, os::ErrorKind::StorageFull);
  EXPECT_EQ(written.error().text(), "There is not enough space on the disk. (os error 112)");
  // The same write succeeds once the fault is gone, which shows that the hook alone caused the
  // failure.
  EXPECT_TRUE(fs::write(file, "x"));
}

// A file gives way to the renamed one, but a folder in the way is kept whatever is moved onto it,
// so a rename can never lose a tree.
TEST_F(FsContract, RenameReplacesAFileButNeverAFolder) {
  const std::string a = scratch.path("a.txt");
  const std::string b = scratch.path("b.txt");
  ASSERT_TRUE(fs::write(a, "new"));
  ASSERT_TRUE(fs::write(b, "old"));
  ASSERT_TRUE(fs::rename(a, b));
  EXPECT_EQ(fs::read(b).value_or(""), "new");
  EXPECT_FALSE(fs::exists(a));

  const std::string one = scratch.path("one");
  const std::string two = scratch.path("two");
  ASSERT_TRUE(fs::create_dir(one));
  ASSERT_TRUE(fs::create_dir(two));
  ASSERT_TRUE(fs::write(fs::join(two, "kept.txt"), "kept"));
  // The code depends on what is moved: a folder onto a folder reports that the target exists, a
  // file onto a folder that access is denied.
  EXPECT_EQ(code_of(fs::rename(one, two)), os::win::kAlreadyExists);
  EXPECT_EQ(code_of(fs::rename(b, two)), os::win::kAccessDenied);
  EXPECT_EQ(fs::read(fs::join(two, "kept.txt")).value_or(""), "kept");
  // The refused rename left the source intact, and a free name is accepted.
  ASSERT_TRUE(fs::rename(one, scratch.path("three")));
  EXPECT_TRUE(fs::is_dir(scratch.path("three")));
}

// The attribute must stop all three ways of losing the content: writing, being replaced by a
// rename, and removal. The file is read afterwards to show that no refused call touched it.
TEST_F(FsContract, AReadOnlyFileIsNeitherWrittenReplacedNorRemoved) {
  if (on_wine()) GTEST_SKIP() << WINE_READONLY;
  const std::string locked = scratch.path("locked.txt");
  const std::string other = scratch.path("other.txt");
  ASSERT_TRUE(fs::write(locked, "keep"));
  ASSERT_TRUE(fs::write(other, "other"));
  ASSERT_TRUE(fs::set_readonly(locked, true));
  EXPECT_TRUE(fs::metadata(locked)->readonly);
  EXPECT_EQ(code_of(fs::write(locked, "x")), os::win::kAccessDenied);
  EXPECT_EQ(code_of(fs::rename(other, locked)), os::win::kAccessDenied);
  EXPECT_EQ(code_of(fs::remove_file(locked)), os::win::kAccessDenied);
  EXPECT_EQ(fs::read(locked).value_or(""), "keep");
  // Taking the attribute away makes the same removal succeed, so it was the only obstacle.
  ASSERT_TRUE(fs::set_readonly(locked, false));
  EXPECT_TRUE(fs::remove_file(locked));
}

TEST_F(FsContract, ReadOnlyAttributeAndLastWriteTimeAreKeptAndCopied) {
  const std::string file = scratch.path("stamped.txt");
  ASSERT_TRUE(fs::write(file, "stamped"));
  // A FILETIME counts steps of 100 ns, ten million to the second, so 1.6 billion seconds after the
  // Unix epoch add 16,000,000,000,000,000 steps. Whole seconds leave nothing to round.
  constexpr fs::FileTime when = fs::UNIX_EPOCH_AS_FILETIME + 1'600'000'000ULL * 10'000'000ULL;
  ASSERT_TRUE(fs::set_last_write(file, when));
  ASSERT_TRUE(fs::set_readonly(file, true));
  auto meta = fs::metadata(file);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->last_write, when);
  EXPECT_TRUE(meta->readonly);
  EXPECT_EQ(meta->size, 7u);

  const std::string copy = scratch.path("copy.txt");
  ASSERT_TRUE(fs::copy_file(file, copy));
  auto copied = fs::metadata(copy);
  ASSERT_TRUE(copied);
  // The copy carries the time and the attribute of its source, not the moment of copying.
  EXPECT_EQ(copied->last_write, when);
  EXPECT_TRUE(copied->readonly);
  EXPECT_EQ(fs::read(copy).value_or(""), "stamped");
  // Both files are read-only here, so removing the tree has to get past the attribute. The
  // fixture's own cleanup then finds the folder already gone.
  EXPECT_TRUE(fs::remove_dir_all(scratch.root()));
  EXPECT_FALSE(fs::exists(scratch.root()));
}

TEST_F(FsContract, WriteAtomicReplacesThroughAFreshTemporaryFile) {
  const std::string file = scratch.path("settings.json");
  const std::string tmp = scratch.path("settings.json.tmp");
  ASSERT_TRUE(fs::write(file, "old"));
  // The leftover is longer than the new content. Written over without being cut first, it would
  // read "newle leftover" and end up in the settings.
  ASSERT_TRUE(fs::write(tmp, "stale leftover"));
  ASSERT_TRUE(fs::write_atomic(file, tmp, "new"));
  EXPECT_EQ(fs::read(file).value_or(""), "new");
  // The temporary file has become the target, so nothing may stay under its name.
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(FsContract, FilesOpenReadSeekTruncateAndAppend) {
  const std::string path = scratch.path("data.bin");
  {
    // CreateNew needs a free name; the last check of the test shows it refusing the same path once
    // the file exists.
    auto file = fs::File::open(path, fs::OpenMode::CreateNew);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all("0123456789"));
    ASSERT_TRUE(file->sync());
    // Cuts the ten bytes to "0123", which the append further down extends to "0123xy".
    ASSERT_TRUE(file->set_len(4));
    EXPECT_EQ(file->size().value_or(0), 4u);
    ASSERT_TRUE(file->close());
    // A second close is an error, not a silent success, so the first one must have given up the
    // handle.
    EXPECT_EQ(code_of(file->close()), os::win::kInvalidHandle);
  }
  ASSERT_TRUE(fs::append(path, "xy"));
  auto file = fs::File::open(path, fs::OpenMode::Read);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->seek(2));
  // read_exact fills the whole string, so its length is the amount asked for: four bytes from
  // offset 2 of "0123xy" are "23xy".
  std::string rest(4, '\0');
  ASSERT_TRUE(file->read_exact(rest));
  EXPECT_EQ(rest, "23xy");
  std::string more(1, '\0');
  // The end of the file is a successful read of 0 bytes; the fallback 99 keeps a failed read from
  // looking like it. For read_exact the same place is an error, because it cannot fill its buffer.
  EXPECT_EQ(file->read(more).value_or(99), 0u);
  EXPECT_EQ(file->read_exact(more).error().kind, os::ErrorKind::UnexpectedEof);
  EXPECT_EQ(code_of(fs::File::open(path, fs::OpenMode::CreateNew)), os::win::kFileExists);
}

// Making a tree may be repeated, and removing it must cope with a read-only file three folders
// down.
TEST_F(FsContract, TreesAreMadeListedInOrderAndRemovedWithReadOnlyEntries) {
  const std::string deep = scratch.path("a\\b\\c");
  ASSERT_TRUE(fs::create_dir_all(deep));
  ASSERT_TRUE(fs::create_dir_all(deep));  // already there
  ASSERT_TRUE(fs::write(fs::join(deep, "z.txt"), "z"));
  ASSERT_TRUE(fs::write(scratch.path("a\\b\\m.txt"), "m"));
  ASSERT_TRUE(fs::set_readonly(fs::join(deep, "z.txt"), true));
  auto entries = fs::read_dir(scratch.path("a\\b"));
  ASSERT_TRUE(entries);
  // The listing covers one level: z.txt inside c is not in it. Entries come sorted by name, so the
  // checks by index hold.
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].name, "c");
  EXPECT_TRUE((*entries)[0].metadata.is_dir);
  EXPECT_EQ((*entries)[1].name, "m.txt");
  EXPECT_TRUE(fs::remove_dir_all(scratch.path("a")));
  EXPECT_FALSE(fs::exists(scratch.path("a")));
  // Removing a tree that is not there is reported, so callers that do not mind must let this code
  // pass.
  EXPECT_EQ(code_of(fs::remove_dir_all(scratch.path("a"))), os::win::kFileNotFound);
}

// Removal must take away the link itself. Following it would delete files outside the tree.
TEST_F(FsContract, ALinkIsAReparsePointAndTreeRemovalDoesNotFollowIt) {
  if (on_wine()) GTEST_SKIP() << WINE_SYMLINK;
  const std::string target = scratch.path("target");
  ASSERT_TRUE(fs::create_dir(target));
  ASSERT_TRUE(fs::write(fs::join(target, "precious.txt"), "keep"));
  ASSERT_TRUE(fs::create_dir(scratch.path("tree")));
  const std::string link = scratch.path("tree\\link");
  auto made = fs::create_symlink(target, link);
  // 1314 is the Windows code for a privilege that is not held; any other failure still fails the
  // test.
  if (!made && made.error().code == 1314) GTEST_SKIP() << "links need developer mode or an elevated user here";
  ASSERT_TRUE(made) << made.error().text();
  // symlink_metadata describes the link and metadata what it points to, so the same path is no
  // folder in the first and a folder in the second.
  auto meta = fs::symlink_metadata(link);
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->is_reparse_point);
  EXPECT_FALSE(meta->is_dir);
  EXPECT_TRUE(fs::metadata(link)->is_dir);
  ASSERT_TRUE(fs::remove_dir_all(scratch.path("tree")));
  EXPECT_EQ(fs::read(fs::join(target, "precious.txt")).value_or(""), "keep");
}

TEST_F(FsContract, FreeSpaceIsThatOfTheVolume) {
  auto free = fs::free_space(scratch.root());
  ASSERT_TRUE(free) << free.error().text();
  EXPECT_GT(*free, 0u);
  // A missing folder is an error; the call does not fall back to the volume of the nearest parent
  // that exists.
  EXPECT_EQ(code_of(fs::free_space(scratch.path("missing\\deeper"))), os::win::kPathNotFound);
}

}  // namespace
}  // namespace ruvo::test::contract
