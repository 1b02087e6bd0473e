// Fault hooks: injected failures, their expiry, their matching, and hooks handed to a
// child process through RUVO_FS_FAULTS.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "os/fs.h"
#include "support/world_fixture.h"

namespace ruvo::os::fs {
namespace {

class FsFaults : public test::WorldTest {};

// 0 for success, else the Windows code (-1 when there is none).
template <class T>
std::int32_t fault_code_of(const IoResult<T>& r) {
  return r ? 0 : r.error().code.value_or(-1);
}

TEST_F(FsFaults, HooksFailTheMatchingOperationForTheirCount) {
  world.write_file("C:\\game\\gta_sa.exe", "exe");

  inject_fault(FaultOp::Open, "C:\\game\\gta_sa.exe", win::kSharingViolation, 2);
  EXPECT_EQ(fault_code_of(File::open("C:\\game\\gta_sa.exe", OpenMode::Read)),
            win::kSharingViolation);
  EXPECT_EQ(fault_code_of(read("C:\\game\\gta_sa.exe")), win::kSharingViolation);
  EXPECT_EQ(read("C:\\game\\gta_sa.exe").value_or(""), "exe");  // used up

  inject_fault(FaultOp::Write, "C:\\game\\gta_sa.exe", win::kDiskFull);
  auto file = File::open("C:\\game\\gta_sa.exe", OpenMode::ReadWrite);
  ASSERT_TRUE(file);
  auto full = file->write_all("new");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text(), "There is not enough space on the disk. (os error 112)");
  EXPECT_TRUE(file->write_all("new"));

  inject_fault(FaultOp::Remove, "C:\\game\\gta_sa.exe", win::kAccessDenied);
  EXPECT_EQ(fault_code_of(remove_file("C:\\game\\gta_sa.exe")), win::kAccessDenied);
  EXPECT_TRUE(exists("C:\\game\\gta_sa.exe"));
  EXPECT_TRUE(remove_file("C:\\game\\gta_sa.exe"));
}

TEST_F(FsFaults, HooksMatchByComparisonKeyAndOperation) {
  world.write_file("C:\\Dir\\File.txt", "x");
  // Case, separators and a trailing separator do not matter.
  inject_fault(FaultOp::Metadata, "c:/dir/FILE.TXT/", win::kAccessDenied, -1);
  EXPECT_EQ(fault_code_of(metadata("C:\\Dir\\File.txt")), win::kAccessDenied);
  EXPECT_EQ(fault_code_of(symlink_metadata("\\\\?\\C:\\Dir\\File.txt")), win::kAccessDenied);
  EXPECT_FALSE(exists("C:\\Dir\\File.txt"));
  EXPECT_EQ(fault_code_of(metadata("C:\\Dir\\File.txt")), win::kAccessDenied);  // no count: stays
  // Other operations and other paths are not affected.
  EXPECT_EQ(read("C:\\Dir\\File.txt").value_or(""), "x");
  EXPECT_TRUE(metadata("C:\\Dir"));
  clear_faults();
  EXPECT_TRUE(exists("C:\\Dir\\File.txt"));

  // Rename hooks hold for either side; create-folder hooks for create_dir and create_dir_all.
  inject_fault(FaultOp::Rename, "C:\\Dir\\target.txt", win::kSharingViolation);
  EXPECT_EQ(fault_code_of(rename("C:\\Dir\\File.txt", "C:\\Dir\\target.txt")),
            win::kSharingViolation);
  EXPECT_TRUE(exists("C:\\Dir\\File.txt"));
  // A rename-from hook holds only for the side renamed away: a folder moved there cannot be
  // moved back.
  inject_fault(FaultOp::RenameFrom, "C:\\Moved", win::kSharingViolation, -1);
  ASSERT_TRUE(create_dir("C:\\Old"));
  EXPECT_TRUE(rename("C:\\Old", "C:\\Moved"));
  EXPECT_EQ(fault_code_of(rename("C:\\Moved", "C:\\Old")), win::kSharingViolation);
  EXPECT_TRUE(is_dir("C:\\Moved"));
  clear_faults();
  inject_fault(FaultOp::CreateDir, "C:\\New", win::kAccessDenied, 2);
  EXPECT_EQ(fault_code_of(create_dir("C:\\New")), win::kAccessDenied);
  EXPECT_EQ(fault_code_of(create_dir_all("C:\\New")), win::kAccessDenied);
  EXPECT_TRUE(create_dir_all("C:\\New"));

  // Any fails every operation on the path.
  inject_fault(FaultOp::Any, "C:\\Dir\\File.txt", win::kLockViolation, 3);
  EXPECT_EQ(fault_code_of(read("C:\\Dir\\File.txt")), win::kLockViolation);
  EXPECT_EQ(fault_code_of(write("C:\\Dir\\File.txt", "y")), win::kLockViolation);
  EXPECT_EQ(fault_code_of(remove_file("C:\\Dir\\File.txt")), win::kLockViolation);
  EXPECT_EQ(read("C:\\Dir\\File.txt").value_or(""), "x");
}

// An entry whose metadata cannot be read fails the listing, or is left out when the caller
// asks for that; an entry gone meanwhile is never listed and never an error.
TEST_F(FsFaults, UnreadableListedEntryFailsTheListingUnlessSkipped) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    world.write_file(std::string("C:\\Dir\\") + name, "x");
  const auto names = [](const IoResult<std::vector<DirEntry>>& listing) {
    std::string out;
    for (const DirEntry& entry : listing.value_or(std::vector<DirEntry>{})) out += entry.name + " ";
    return out;
  };
  struct Case {
    std::int32_t code;
    std::int32_t strict_code;  // what the strict listing fails with; 0: it succeeds
    const char* listed;
  };
  const Case cases[] = {
      {win::kAccessDenied, win::kAccessDenied, "a.txt c.txt "},
      {win::kSharingViolation, win::kSharingViolation, "a.txt c.txt "},
      {win::kFileNotFound, 0, "a.txt c.txt "},
  };
  for (const Case& c : cases) {
    inject_fault(FaultOp::ListEntry, "C:\\Dir\\B.TXT", c.code, 2);
    const auto strict = read_dir("C:\\Dir");
    EXPECT_EQ(fault_code_of(strict), c.strict_code) << c.code;
    if (strict) {
      EXPECT_EQ(names(strict), c.listed) << c.code;
    }
    EXPECT_EQ(names(read_dir("C:\\Dir", Unreadable::Skip)), c.listed) << c.code;
    EXPECT_EQ(names(read_dir("C:\\Dir")), "a.txt b.txt c.txt ") << c.code;  // used up
  }
  // A hook for every operation on a file does not reach the listing of its folder.
  inject_fault(FaultOp::Any, "C:\\Dir\\b.txt", win::kAccessDenied, -1);
  EXPECT_EQ(names(read_dir("C:\\Dir")), "a.txt b.txt c.txt ");
}

TEST_F(FsFaults, CountedHooksAreSharedSafelyBetweenThreads) {
  world.write_file("C:\\shared.txt", "x");
  inject_fault(FaultOp::Read, "C:\\shared.txt", win::kSharingViolation, 100);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&failures] {
      for (int i = 0; i < 50; ++i) {
        if (!read("C:\\shared.txt")) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 100);
}

std::string run_probe(const std::string& path) {
  const std::string command = std::string("'") + RUVO_TEST_BIN_DIR + "/fs_fault_probe' '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  std::string out;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe)) out += buffer.data();
  ::pclose(pipe);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(FsFaults, ChildProcessesTakeHooksFromTheEnvironment) {
  world.set_env("RUVO_FS_FAULTS",
                "write:112:1:C:\\probe.txt;bogus;open:x:1:C:\\fine.txt;open:32:1:c:/Other.txt");
  EXPECT_EQ(run_probe("C:\\probe.txt"), "There is not enough space on the disk. (os error 112)");
  EXPECT_EQ(run_probe("C:\\other.txt"),
            "The process cannot access the file because it is being used by another process. "
            "(os error 32)");
  EXPECT_EQ(run_probe("C:\\fine.txt"), "ok");
  EXPECT_EQ(world.read_file("C:\\fine.txt"), "probe");
  // Without the variable the same write goes through.
  world.set_env("RUVO_FS_FAULTS", std::nullopt);
  EXPECT_EQ(run_probe("C:\\probe.txt"), "ok");
}

}  // namespace
}  // namespace ruvo::os::fs
