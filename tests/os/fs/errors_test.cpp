// Error values: texts, kinds, and the Windows codes real failures come back with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "os/fs.h"
#include "os/io_error.h"
#include "support/unprivileged.h"
#include "support/world_fixture.h"

namespace ruvo::os {
namespace {

// Checks the table from code to message and kind, and the suffix with the code that text() adds.
TEST(IoErrorText, OsErrorsReadAsMessageAndCode) {
  struct Case {
    std::int32_t code;
    const char* text;
    ErrorKind kind;
  };
  // Different codes may share a kind and still keep their own text: 2 and 3 are both NotFound, 80
  // and 183 both AlreadyExists. Codes 32 and 206 have a message but no kind of their own, and -7,
  // which is not in the table, gets a made-up message instead of an empty one.
  const Case cases[] = {
      {2, "The system cannot find the file specified. (os error 2)", ErrorKind::NotFound},
      {3, "The system cannot find the path specified. (os error 3)", ErrorKind::NotFound},
      {5, "Access is denied. (os error 5)", ErrorKind::PermissionDenied},
      {32,
       "The process cannot access the file because it is being used by another process. (os "
       "error 32)",
       ErrorKind::Other},
      {80, "The file exists. (os error 80)", ErrorKind::AlreadyExists},
      {112, "There is not enough space on the disk. (os error 112)", ErrorKind::StorageFull},
      {145, "The directory is not empty. (os error 145)", ErrorKind::DirectoryNotEmpty},
      {183, "Cannot create a file when that file already exists. (os error 183)",
       ErrorKind::AlreadyExists},
      {206, "The filename or extension is too long. (os error 206)", ErrorKind::Other},
      {267, "The directory name is invalid. (os error 267)", ErrorKind::NotADirectory},
      {10061,
       "No connection could be made because the target machine actively refused it. (os error "
       "10061)",
       ErrorKind::ConnectionRefused},
      {-7, "Unknown error -7. (os error -7)", ErrorKind::Other},
  };
  for (const auto& tc : cases) {
    const IoError e = IoError::from_code(tc.code);
    EXPECT_EQ(e.text(), tc.text);
    EXPECT_EQ(e.kind, tc.kind) << tc.code;
    EXPECT_EQ(e.code, tc.code);
    // The kind is also looked up directly, so the free function and from_code() cannot drift
    // apart.
    EXPECT_EQ(win_error_kind(tc.code), tc.kind) << tc.code;
  }
}

// Errors that did not come from a system code have an empty `code`, and their text stands alone
// without the "(os error N)" suffix.
TEST(IoErrorText, KindAndNetErrorsCarryTheirOwnText) {
  const IoError eof = IoError::from_kind(ErrorKind::UnexpectedEof, "failed to fill whole buffer");
  EXPECT_EQ(eof.text(), "failed to fill whole buffer");
  EXPECT_FALSE(eof.code);

  const IoError net = IoError::from_net(
      fault::NetError{"HTTP 503 for manifest.json", {fault::FaultTag::Http, 503}});
  EXPECT_EQ(net.text(), "HTTP 503 for manifest.json");
  ASSERT_TRUE(net.net);
  // The fault travels beside the text, so a caller can tell an HTTP 503 from other faults without
  // parsing the message. The kind stays Other.
  EXPECT_EQ(net.net->fault, (fault::DownloadFaultKind{fault::FaultTag::Http, 503}));
  EXPECT_EQ(net.kind, ErrorKind::Other);
  EXPECT_FALSE(net.code);
}

// Real failures on this machine come back with the code Windows gives for the same call.
TEST(IoErrorCodes, RealFailuresMapToWindowsCodes) {
  test::TempWorld world("c");
  world.write_file("C:\\dir\\file.txt", "x");
  // Exists only so that removing C:\full fails for not being empty.
  world.write_file("C:\\full\\inner.txt", "x");
  // Longer than the 255 bytes that common Linux file systems allow for one name, so the system
  // itself refuses it.
  const std::string long_name(300, 'n');

  // Each call is wrapped to return IoResult<void>, so reads, writes and listings fit in one table
  // and run through one loop.
  struct Case {
    const char* what;
    std::function<IoResult<void>()> call;
    std::int32_t code;
  };
  // Drops the value of a successful result and passes the error on unchanged, for calls that
  // return more than void.
  auto as_void = [](auto result) -> IoResult<void> {
    if (result) return {};
    return std::unexpected(result.error());
  };
  // Several rows differ where POSIX does not. Linux gives ENOENT both for a missing file and for a
  // missing parent folder, yet the codes expected here are kFileNotFound and kPathNotFound. A file
  // used as a folder also has two answers: kPathNotFound in the middle of a path, kDirectory when
  // it is listed or removed as a folder. Every call is meant to fail, so no row changes the world
  // for the next.
  const Case cases[] = {
      {"missing file", [&] { return as_void(fs::read("C:\\dir\\missing.txt")); },
       win::kFileNotFound},
      {"missing folder", [&] { return as_void(fs::read("C:\\nope\\missing.txt")); },
       win::kPathNotFound},
      {"write into missing folder", [&] { return fs::write("C:\\nope\\new.txt", "x"); },
       win::kPathNotFound},
      {"file in the middle of a path", [&] { return as_void(fs::metadata("C:\\dir\\file.txt\\x")); },
       win::kPathNotFound},
      {"create new over existing", [&] { return fs::write_new("C:\\dir\\file.txt", "y"); },
       win::kFileExists},
      {"create existing folder", [&] { return fs::create_dir("C:\\dir"); },
       win::kAlreadyExists},
      {"create folder in missing folder", [&] { return fs::create_dir("C:\\nope\\sub"); },
       win::kPathNotFound},
      {"folder over a file", [&] { return fs::create_dir_all("C:\\dir\\file.txt"); },
       win::kAlreadyExists},
      {"remove non-empty folder", [&] { return fs::remove_dir("C:\\full"); },
       win::kDirNotEmpty},
      {"name too long", [&] { return fs::write("C:\\dir\\" + long_name, "x"); },
       win::kFilenameExcedRange},
      {"folder read as a file", [&] { return as_void(fs::read("C:\\dir")); },
       win::kAccessDenied},
      {"folder written as a file", [&] { return fs::write("C:\\dir", "x"); },
       win::kAccessDenied},
      {"folder removed as a file", [&] { return fs::remove_file("C:\\dir"); },
       win::kAccessDenied},
      {"file listed as a folder", [&] { return as_void(fs::read_dir("C:\\dir\\file.txt")); },
       win::kDirectory},
      {"file removed as a folder", [&] { return fs::remove_dir("C:\\dir\\file.txt"); },
       win::kDirectory},
      {"missing file removed", [&] { return fs::remove_file("C:\\dir\\gone"); },
       win::kFileNotFound},
      {"rename of a missing file", [&] { return fs::rename("C:\\dir\\gone", "C:\\dir\\b"); },
       win::kFileNotFound},
      {"rename into a missing folder",
       [&] { return fs::rename("C:\\dir\\file.txt", "C:\\nope\\b"); }, win::kPathNotFound},
  };
  for (const auto& tc : cases) {
    auto result = tc.call();
    // Reading error() from a successful result is undefined, so an unexpected success has to end
    // the test here.
    ASSERT_FALSE(result) << tc.what;
    EXPECT_EQ(result.error().code, tc.code) << tc.what << ": " << result.error().text();
    // The text must be built from the same message table, so a mapped error reads just like one
    // made by from_code(): for code 2, "The system cannot find the file specified. (os error 2)".
    EXPECT_EQ(result.error().text(),
              win_error_message(tc.code) + " (os error " + std::to_string(tc.code) + ")");
  }
  // None of the failures touched the existing file.
  EXPECT_EQ(world.read_file("C:\\dir\\file.txt"), "x");
}

// The permission bits only bind a user other than root.
// Real permission errors, met by a child process that is not root (root passes permission
// bits): each must come back as kAccessDenied.
TEST(IoErrorCodes, SystemPermissionErrorsAreAccessDenied) {
  test::TempWorld world("c");
  world.write_file("C:\\locked\\file.txt", "x");
  world.write_file("C:\\locked\\secret.txt", "x");
  world.write_file("C:\\open.txt", "open");
  // The child runs as another user and must be able to reach the world's root. Without that every
  // call would fail for the wrong reason.
  test::let_others_in(world.root());
  // Mode 0555 lets others list and enter the folder but not add or remove names in it. It is set
  // after the files are written, because it would stop an ordinary owner as well.
  ASSERT_EQ(::chmod(world.native("C:\\locked").c_str(), 0555), 0);
  // Mode 0600 leaves reading to the owner. The folder can still be entered, so the refusal comes
  // from the file itself.
  ASSERT_EQ(::chmod(world.native("C:\\locked\\secret.txt").c_str(), 0600), 0);

  // A failed GoogleTest check in a child process would not be counted by the parent, so the child
  // collects its findings as text and hands them back.
  const std::string answer = test::run_unprivileged([] {
    std::string out;
    // The world is within reach: a failure below is the permission's, not the path's.
    if (fs::read("C:\\open.txt").value_or("") != "open")
      return std::string("the world is out of reach");
    // Notes a call that succeeded or failed with another code, and stays silent on the expected
    // refusal. It does not stop, so one run reports all the wrong answers, for example "write
    // succeeded; ".
    const auto expect_denied = [&](std::string_view what, const IoResult<void>& r) {
      if (r) {
        out += std::string(what) + " succeeded; ";
      } else if (r.error().code != win::kAccessDenied) {
        out += std::string(what) + ": " + r.error().text() + "; ";
      }
    };
    const auto as_void = [](const auto& r) -> IoResult<void> {
      if (r) return {};
      return std::unexpected(r.error());
    };
    expect_denied("write", fs::write("C:\\locked\\new.txt", "x"));
    expect_denied("create_dir", fs::create_dir("C:\\locked\\sub"));
    // Deleting from a folder the user may not write is refused by the system itself.
    expect_denied("remove_file", fs::remove_file("C:\\locked\\file.txt"));
    expect_denied("read", as_void(fs::read("C:\\locked\\secret.txt")));
    expect_denied("open for writing",
                  as_void(fs::File::open("C:\\locked\\file.txt", fs::OpenMode::Write)));
    return out;
  });
  // Empty means that open.txt was read and that all five calls were denied. Otherwise the text
  // printed here names the calls that went wrong.
  EXPECT_EQ(answer, "");
}

}  // namespace
}  // namespace ruvo::os
