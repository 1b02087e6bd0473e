// The emulated Windows file facts: read-only attribute, reparse points, renames, times,
// create-new, atomic writes, listing, copying and open files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "os/fs.h"
#include "support/world_fixture.h"

namespace ruvo::os::fs {
namespace {

class FsOps : public test::WorldTest {};

// 0 for success, else the Windows code (-1 when there is none).
template <class T>
std::int32_t code_of(const IoResult<T>& r) {
  // An error that has no code maps to -1, never to 0, so it cannot pass for success in a
  // comparison.
  return r ? 0 : r.error().code.value_or(-1);
}

// Root is not held back by Unix permission bits, so when the tests run as root the refusals below
// have to come from the file layer's own check of the attribute. The test goes through the ways of
// changing the file, then shows that clearing the attribute lifts the refusal.
TEST_F(FsOps, ReadonlyFileRefusesChangesEvenForRoot) {
  world.write_file("C:\\ro.txt", "old");
  world.write_file("C:\\other.txt", "other");
  ASSERT_TRUE(set_readonly("C:\\ro.txt", true));
  ASSERT_TRUE(metadata("C:\\ro.txt").value().readonly);

  EXPECT_EQ(code_of(write("C:\\ro.txt", "new")), win::kAccessDenied);
  EXPECT_EQ(code_of(append("C:\\ro.txt", "new")), win::kAccessDenied);
  EXPECT_EQ(code_of(remove_file("C:\\ro.txt")), win::kAccessDenied);
  // The source is an ordinary file, so it is the attribute of the target that refuses the
  // replacement. Renaming the read-only file itself is allowed further down.
  EXPECT_EQ(code_of(rename("C:\\other.txt", "C:\\ro.txt")), win::kAccessDenied);
  EXPECT_EQ(code_of(copy_file("C:\\other.txt", "C:\\ro.txt")), win::kAccessDenied);
  EXPECT_EQ(code_of(write_atomic("C:\\ro.txt", "C:\\ro.tmp", "new")), win::kAccessDenied);
  // A refused atomic write must not leave its temporary file behind.
  EXPECT_FALSE(exists("C:\\ro.tmp"));
  for (auto mode : {OpenMode::Write, OpenMode::Append, OpenMode::ReadWrite}) {
    auto file = File::open("C:\\ro.txt", mode);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().code, win::kAccessDenied);
  }
  // The old text also shows that no refused call had already truncated the file before it failed.
  EXPECT_EQ(world.read_file("C:\\ro.txt"), "old");
  EXPECT_EQ(read("C:\\ro.txt").value_or(""), "old");  // reading is fine

  // A read-only file may itself be moved, as on Windows.
  ASSERT_TRUE(rename("C:\\ro.txt", "C:\\moved.txt"));
  EXPECT_TRUE(metadata("C:\\moved.txt").value().readonly);

  // The attribute moved along with the file, so it has to be cleared before the write and the
  // removal can succeed.
  ASSERT_TRUE(set_readonly("C:\\moved.txt", false));
  EXPECT_FALSE(metadata("C:\\moved.txt").value().readonly);
  EXPECT_TRUE(write("C:\\moved.txt", "new"));
  EXPECT_TRUE(remove_file("C:\\moved.txt"));
}

// The links lead to another drive, so a removal that followed one would delete files well outside
// the tree. One link sits deep in the tree, one points at a file, and one is itself passed as the
// tree.
TEST_F(FsOps, LinksAreReparsePointsAndTreeRemovalNeverFollowsThem) {
  world.map_drive('d');
  world.write_file("D:\\outside\\keep.txt", "keep");
  world.write_file("C:\\tree\\a\\file.txt", "x");
  world.write_file("C:\\target.txt", "t");
  ASSERT_TRUE(create_symlink("D:\\outside", "C:\\tree\\a\\junction"));
  ASSERT_TRUE(create_symlink("D:\\outside\\keep.txt", "C:\\tree\\file_link"));
  ASSERT_TRUE(create_symlink("D:\\outside", "C:\\tree_link"));

  auto link = symlink_metadata("C:\\tree\\a\\junction");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->is_reparse_point);
  // The link is not reported as a folder although its target is one, so a tree walk that descends
  // only where is_dir holds stops here. metadata follows the link and reports the opposite on both
  // points.
  EXPECT_FALSE(link->is_dir);
  auto followed = metadata("C:\\tree\\a\\junction");
  ASSERT_TRUE(followed);
  EXPECT_TRUE(followed->is_dir);
  EXPECT_FALSE(followed->is_reparse_point);
  EXPECT_TRUE(is_file("C:\\tree\\a\\junction\\keep.txt"));

  auto listing = read_dir("C:\\tree\\a");
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->size(), 2u);
  // The listing is ordered by name, which puts "file.txt" at index 0 and the link at index 1. The
  // entry's metadata describes the link and not the folder behind it.
  EXPECT_EQ((*listing)[1].name, "junction");
  EXPECT_TRUE((*listing)[1].metadata.is_reparse_point);

  // A link given as the tree itself goes, its target stays.
  ASSERT_TRUE(remove_dir_all("C:\\tree_link"));
  // symlink_metadata looks at the link itself, so its failure shows that the link's own entry is
  // gone.
  EXPECT_FALSE(symlink_metadata("C:\\tree_link"));
  ASSERT_TRUE(remove_dir_all("C:\\tree"));
  EXPECT_FALSE(exists("C:\\tree"));
  EXPECT_EQ(world.read_file("D:\\outside\\keep.txt"), "keep");
  EXPECT_TRUE(is_dir("D:\\outside"));
}

TEST_F(FsOps, TreeRemovalTakesReadonlyEntries) {
  world.write_file("C:\\tree\\sub\\ro.txt", "x");
  ASSERT_TRUE(set_readonly("C:\\tree\\sub\\ro.txt", true));
  // Both the file and the folder holding it are marked, so tree removal has to cope with the
  // attribute at either level. This differs from remove_file, which refuses a read-only file.
  ASSERT_TRUE(set_readonly("C:\\tree\\sub", true));
  ASSERT_TRUE(remove_dir_all("C:\\tree"));
  EXPECT_FALSE(exists("C:\\tree"));
  world.write_file("C:\\plain.txt", "x");
  // A plain file is refused and not deleted, and a missing path is an error and not a success. A
  // caller that accepts "already gone" has to test for kFileNotFound itself.
  EXPECT_EQ(code_of(remove_dir_all("C:\\plain.txt")), win::kDirectory);
  EXPECT_EQ(code_of(remove_dir_all("C:\\none")), win::kFileNotFound);
}

TEST_F(FsOps, RenameReplacesFilesButNeverFolders) {
  world.write_file("C:\\a.txt", "a");
  world.write_file("C:\\b.txt", "b");
  ASSERT_TRUE(rename("C:\\a.txt", "C:\\b.txt"));
  EXPECT_EQ(world.read_file("C:\\b.txt"), "a");
  EXPECT_FALSE(exists("C:\\a.txt"));

  world.write_file("C:\\src\\inner.txt", "src");
  ASSERT_TRUE(create_dir("C:\\empty"));
  world.write_file("C:\\full\\inner.txt", "full");
  // POSIX rename would replace an empty folder with another folder, so this refusal cannot be left
  // to the native call alone.
  EXPECT_EQ(code_of(rename("C:\\src", "C:\\empty")), win::kAlreadyExists);
  EXPECT_EQ(code_of(rename("C:\\src", "C:\\full")), win::kAlreadyExists);
  EXPECT_EQ(code_of(rename("C:\\src", "C:\\b.txt")), win::kAlreadyExists);
  // The code depends on what is being moved: a folder onto anything that exists gives
  // kAlreadyExists, while a file onto a folder gives kAccessDenied.
  EXPECT_EQ(code_of(rename("C:\\b.txt", "C:\\empty")), win::kAccessDenied);
  EXPECT_EQ(world.read_file("C:\\full\\inner.txt"), "full");
  EXPECT_EQ(world.read_file("C:\\src\\inner.txt"), "src");
  EXPECT_TRUE(is_dir("C:\\empty"));

  ASSERT_TRUE(rename("C:\\src", "C:\\moved"));
  EXPECT_EQ(world.read_file("C:\\moved\\inner.txt"), "src");
  EXPECT_FALSE(exists("C:\\src"));
}

TEST_F(FsOps, LastWriteIsAFileTimeAndRoundTrips) {
  world.write_file("C:\\t.txt", "x");
  struct Case {
    FileTime time;
    std::int64_t unix_seconds;
    long nanos;
  };
  // A FileTime counts steps of 100 ns. In the second case 17'000'000'000'000'000 steps are
  // 1'700'000'000 s, and the remaining 1234567 steps are 123'456'700 ns. The third case lies one
  // day before the Unix epoch, so its seconds are negative.
  const Case cases[] = {
      {UNIX_EPOCH_AS_FILETIME, 0, 0},
      {UNIX_EPOCH_AS_FILETIME + 17'000'000'000'000'000ULL + 1234567, 1'700'000'000, 123'456'700},
      {UNIX_EPOCH_AS_FILETIME - 10'000'000ULL * 86'400, -86'400, 0},  // 1969-12-31
  };
  for (const auto& tc : cases) {
    ASSERT_TRUE(set_last_write("C:\\t.txt", tc.time));
    EXPECT_EQ(metadata("C:\\t.txt").value().last_write, tc.time);
    // Reading the native timestamp as well catches a conversion error that set_last_write and
    // metadata would otherwise cancel out between them.
    struct stat st{};
    ASSERT_EQ(::stat(world.native("C:\\t.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, tc.unix_seconds);
    EXPECT_EQ(st.st_mtim.tv_nsec, tc.nanos);
  }
  // A file written now is dated now.
  ASSERT_TRUE(write("C:\\now.txt", "x"));
  const auto now = static_cast<FileTime>(::time(nullptr)) * 10'000'000ULL + UNIX_EPOCH_AS_FILETIME;
  const FileTime written = metadata("C:\\now.txt").value().last_write;
  // The clock is read after the write and in whole seconds, so the file may look slightly newer
  // than now. The window allows 2 s ahead (20'000'000 steps) and 60 s behind (600'000'000 steps).
  EXPECT_LE(written, now + 20'000'000ULL);
  EXPECT_GE(written, now - 600'000'000ULL);
}

TEST_F(FsOps, WritesCreateNewAndAppend) {
  ASSERT_TRUE(write_new("C:\\n.txt", "first"));
  // The second write must leave the first text alone, which the "first+more" below confirms.
  EXPECT_EQ(code_of(write_new("C:\\n.txt", "second")), win::kFileExists);
  EXPECT_EQ(code_of(File::open("C:\\n.txt", OpenMode::CreateNew)),
            win::kFileExists);
  ASSERT_TRUE(append("C:\\n.txt", "+more"));
  EXPECT_EQ(read("C:\\n.txt").value(), "first+more");
  ASSERT_TRUE(write("C:\\n.txt", "x"));
  EXPECT_EQ(read("C:\\n.txt").value(), "x");
  auto meta = metadata("C:\\n.txt").value();
  EXPECT_TRUE(meta.is_file);
  EXPECT_FALSE(meta.is_dir);
  EXPECT_EQ(meta.size, 1u);

  world.write_file("C:\\big.bin", std::string(100, 'b'));
  // The limit is inclusive: 100 bytes pass with a limit of 100. With 99 the whole read fails, so a
  // caller never gets a silently shortened file.
  EXPECT_EQ(read_limited("C:\\big.bin", 100).value_or("").size(), 100u);
  auto too_big = read_limited("C:\\big.bin", 99);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().kind, ErrorKind::InvalidData);
}

TEST_F(FsOps, AtomicWriteReplacesOrLeavesTheOldFile) {
  world.write_file("C:\\cfg\\settings.json", "old");
  ASSERT_TRUE(write_atomic("C:\\cfg\\settings.json", "C:\\cfg\\settings.json.tmp", "new"));
  EXPECT_EQ(world.read_file("C:\\cfg\\settings.json"), "new");
  EXPECT_FALSE(exists("C:\\cfg\\settings.json.tmp"));

  // The hook is on the final name, so the temporary file has already been written when the rename
  // fails. The old file must stay and the temporary one must be cleaned up.
  inject_fault(FaultOp::Rename, "C:\\cfg\\settings.json", win::kSharingViolation);
  EXPECT_EQ(code_of(write_atomic("C:\\cfg\\settings.json", "C:\\cfg\\settings.json.tmp", "newer")),
            win::kSharingViolation);
  EXPECT_EQ(world.read_file("C:\\cfg\\settings.json"), "new");
  EXPECT_FALSE(exists("C:\\cfg\\settings.json.tmp"));

  // Here the failure comes one step earlier, while the temporary file is being filled, so the
  // target has not been touched yet.
  inject_fault(FaultOp::Write, "C:\\cfg\\settings.json.tmp", win::kDiskFull);
  EXPECT_EQ(code_of(write_atomic("C:\\cfg\\settings.json", "C:\\cfg\\settings.json.tmp", "newer")),
            win::kDiskFull);
  EXPECT_EQ(world.read_file("C:\\cfg\\settings.json"), "new");
  EXPECT_FALSE(exists("C:\\cfg\\settings.json.tmp"));
}

// Whatever sits at the temporary name is replaced: a stale file, or a link that would
// otherwise carry the bytes (and then the rename) somewhere else.
TEST_F(FsOps, AtomicWriteNeverWritesThroughTheTemporaryName) {
  world.write_file("C:\\cfg\\settings.json", "old");
  // The stale text is longer than "new", so writing over it without truncating would leave a
  // visible tail in the result.
  world.write_file("C:\\cfg\\settings.json.tmp", "stale and longer than the new bytes");
  ASSERT_TRUE(write_atomic("C:\\cfg\\settings.json", "C:\\cfg\\settings.json.tmp", "new"));
  EXPECT_EQ(world.read_file("C:\\cfg\\settings.json"), "new");

  world.write_file("C:\\other\\victim.txt", "keep me");
  ASSERT_TRUE(create_symlink("C:\\other\\victim.txt", "C:\\cfg\\settings.json.tmp"));
  ASSERT_TRUE(write_atomic("C:\\cfg\\settings.json", "C:\\cfg\\settings.json.tmp", "newer"));
  EXPECT_EQ(world.read_file("C:\\other\\victim.txt"), "keep me");
  EXPECT_EQ(world.read_file("C:\\cfg\\settings.json"), "newer");
  // Renaming a link moves the link and not its target, so the settings file could have ended up as
  // a link to victim.txt. It must be a real file.
  EXPECT_FALSE(symlink_metadata("C:\\cfg\\settings.json").value().is_reparse_point);
  EXPECT_FALSE(exists("C:\\cfg\\settings.json.tmp"));

  // A failure that shows only when the file is closed leaves the old file.
  inject_fault(FaultOp::Close, "C:\\cfg\\settings.json.tmp", win::kDiskFull);
  // Close has to succeed before the rename happens, because after the rename the old contents
  // could no longer be kept.
  EXPECT_EQ(code_of(write_atomic("C:\\cfg\\settings.json", "C:\\cfg\\settings.json.tmp", "newest")),
            win::kDiskFull);
  EXPECT_EQ(world.read_file("C:\\cfg\\settings.json"), "newer");
  EXPECT_FALSE(exists("C:\\cfg\\settings.json.tmp"));
}

TEST_F(FsOps, FoldersListCopyAndSpace) {
  ASSERT_TRUE(create_dir_all("C:\\x\\y\\z"));
  ASSERT_TRUE(create_dir_all("C:\\x\\y\\z"));  // already there is fine
  world.write_file("C:\\x\\b.txt", "bb");
  world.write_file("C:\\x\\a.txt", "a");
  auto listing = read_dir("C:\\x");
  ASSERT_TRUE(listing);
  // The files were created b before a, yet the listing comes back in name order. Only direct
  // children count, so "z" inside "y" is not among the three.
  ASSERT_EQ(listing->size(), 3u);
  EXPECT_EQ((*listing)[0].name, "a.txt");
  EXPECT_EQ((*listing)[1].name, "b.txt");
  EXPECT_EQ((*listing)[1].metadata.size, 2u);
  EXPECT_EQ((*listing)[2].name, "y");
  EXPECT_TRUE((*listing)[2].metadata.is_dir);

  // The source gets a time 5 s after the Unix epoch and the read-only attribute, neither of which
  // a freshly written copy would have by chance. Finding both on the copy proves they were carried
  // over.
  ASSERT_TRUE(set_last_write("C:\\x\\b.txt", UNIX_EPOCH_AS_FILETIME + 50'000'000));
  ASSERT_TRUE(set_readonly("C:\\x\\b.txt", true));
  // The old target is longer than "bb", so bytes left over from it would show.
  world.write_file("C:\\x\\copy.txt", "stale");
  ASSERT_TRUE(copy_file("C:\\x\\b.txt", "C:\\x\\copy.txt"));
  auto copied = metadata("C:\\x\\copy.txt").value();
  EXPECT_EQ(world.read_file("C:\\x\\copy.txt"), "bb");
  EXPECT_EQ(copied.last_write, UNIX_EPOCH_AS_FILETIME + 50'000'000);
  EXPECT_TRUE(copied.readonly);

  ASSERT_TRUE(remove_dir("C:\\x\\y\\z"));
  EXPECT_FALSE(exists("C:\\x\\y\\z"));
  auto space = free_space("C:\\x");
  ASSERT_TRUE(space);
  // The amount depends on the disk of the machine running the tests, so only a lower bound can be
  // checked.
  EXPECT_GT(*space, 0u);
}

TEST_F(FsOps, OpenFileReadsWritesSeeksAndTruncates) {
  // ReadWrite creates the file when it is missing; Read does not, as missing.bin shows below.
  auto file = File::open("C:\\f.bin", OpenMode::ReadWrite);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_all("0123456789"));
  ASSERT_TRUE(file->sync());
  EXPECT_EQ(file->size().value(), 10u);
  // Offsets count from the start of the file, so the next three bytes are those at 4, 5 and 6.
  ASSERT_TRUE(file->seek(4));
  std::array<char, 3> three{};
  ASSERT_TRUE(file->read_exact(three));
  EXPECT_EQ(std::string(three.data(), 3), "456");
  ASSERT_TRUE(file->set_len(6));
  EXPECT_EQ(file->size().value(), 6u);
  std::array<char, 4> four{};
  auto short_read = file->read_exact(four);  // only "5" is left
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().kind, ErrorKind::UnexpectedEof);

  // The moved-to object takes over the open descriptor. The count at the end relies on this: a
  // duplicate left behind by the move would make it 4.
  File moved = std::move(*file);
  ASSERT_TRUE(moved.seek(0));
  std::array<char, 16> all{};
  // Unlike read_exact, read returns the number of bytes it got: 6 for a 16-byte buffer, then 0 at
  // the end, which is not an error.
  EXPECT_EQ(moved.read(all).value(), 6u);
  EXPECT_EQ(moved.read(all).value(), 0u);  // end of file

  auto reader = File::open("C:\\f.bin", OpenMode::Read);
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->write_all("x"));
  auto missing = File::open("C:\\missing.bin", OpenMode::Read);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, win::kFileNotFound);

  auto appended = File::open("C:\\f.bin", OpenMode::Append);
  ASSERT_TRUE(appended);
  // Descriptors do not leak into child processes: every one open on the file is close-on-exec.
  const std::string native = world.native("C:\\f.bin");
  int seen = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // The error_code form does not throw for an entry that cannot be read; it returns an empty
    // path, which matches nothing and is skipped.
    if (std::filesystem::read_symlink(fd.path(), ec).string() != native) continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    std::string key, flags;
    // fdinfo holds pairs such as "pos:" and a number. The loop stops at the "flags:" key with its
    // value left in flags.
    while (info >> key >> flags && key != "flags:") {
    }
    // The kernel prints this value in octal, hence base 8.
    EXPECT_NE(std::stoul(flags, nullptr, 8) & O_CLOEXEC, 0u) << fd.path();
    ++seen;
  }
  // The count also guards the loop itself: had no descriptor matched, the flag check would never
  // have run and the test would pass emptily.
  EXPECT_EQ(seen, 3);  // moved, reader, appended
  // Append writes at the end whatever the other handles did with their positions, so the "!" lands
  // after the 6 bytes kept by set_len.
  ASSERT_TRUE(appended->write_all("!"));
  EXPECT_EQ(read("C:\\f.bin").value(), "012345!");
}

}  // namespace
}  // namespace ruvo::os::fs
