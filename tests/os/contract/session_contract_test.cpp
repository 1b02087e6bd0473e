// What the launcher relies on of the session facts, against the stand-ins on Linux and the
// system on Windows.
#include <gtest/gtest.h>

#include <string>

#include "contract.h"
#include "os/io_error.h"
#include "os/session.h"
#include "place.h"

namespace session = ruvo::os::session;
using ruvo::test::contract::on_wine;

namespace {

// Folds ASCII letters only, enough to compare the fixed parts of system paths, whose case differs
// between installations.
std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

class SessionContract : public ::testing::Test {
 protected:
  ruvo::test::contract::Place place;
};

TEST_F(SessionContract, TheOwnTokenAndAnotherProcesssTokenAreRead) {
  auto own = session::own_token();
  ASSERT_TRUE(own) << own.error().text();
  // Both facts are optional, and the asserts must come before the lines that dereference them.
  ASSERT_TRUE(own->elevated.has_value());
  ASSERT_TRUE(own->integrity_rid.has_value());
  EXPECT_GE(*own->integrity_rid, 0x1000u);  // low or above: never untrusted
  EXPECT_LE(*own->integrity_rid, 0x4000u);

  // The test's own process is asked for by its id, because own_token() has already given the
  // answer to expect.
  auto same = session::process_token(ruvo::test::contract::own_pid());
  ASSERT_TRUE(same) << same.error().error.text();
  EXPECT_EQ(same->elevated, own->elevated);
  EXPECT_EQ(same->integrity_rid, own->integrity_rid);
  auto duplicate = session::duplicate_primary_token(ruvo::test::contract::own_pid());
  ASSERT_TRUE(duplicate) << duplicate.error().text();
  EXPECT_EQ(duplicate->integrity_rid, own->integrity_rid);

  // An id with no process behind it. The error carries the step that failed besides the system's
  // code, and here the failure must come at opening the process, before any token is touched.
  auto none = session::process_token(0x7FFFFFF3);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().step, session::TokenStep::OpenProcess);
  EXPECT_EQ(none.error().error.code, ruvo::os::win::kInvalidParameter);
}

TEST_F(SessionContract, DrivesAndTheirTypes) {
  // Bit 0 stands for A:, bit 1 for B: and bit 2 for C:, so the mask is 4.
  EXPECT_NE(session::logical_drives() & (1u << 2), 0u);  // C:
  EXPECT_EQ(session::drive_type("C:\\"), session::DriveType::Fixed);
  EXPECT_EQ(session::drive_type("c:"), session::DriveType::Fixed);
  EXPECT_EQ(session::drive_type("C:/"), session::DriveType::Fixed);
  // Near misses of a root: a path relative to the drive, a folder, nothing, a letter without its
  // colon, and a digit for the letter.
  for (const char* not_a_root : {"C:x", "C:\\Windows", "", "C", "1:\\"})
    EXPECT_EQ(session::drive_type(not_a_root), session::DriveType::NoRootDir) << not_a_root;
}

TEST_F(SessionContract, SystemAndTemporaryFoldersAreWindowsPathsWithoutTrailingSeparator) {
  const std::string system = session::system_folder();
  EXPECT_TRUE(lowered(system).ends_with(":\\windows\\system32")) << system;
  const std::string library = session::system_library_folder();
  // A 32-bit process on 64-bit Windows loads its system libraries from SysWOW64, so either ending
  // is right.
  EXPECT_TRUE(lowered(library).ends_with("\\system32") || lowered(library).ends_with("\\syswow64"))
      << library;
  const std::string temp = session::temp_folder();
  // Calling back() on an empty string is undefined, so the test must stop here if there is no
  // path.
  ASSERT_FALSE(temp.empty());
  EXPECT_NE(temp.back(), '\\') << temp;
  EXPECT_NE(temp.back(), '/') << temp;
}

TEST_F(SessionContract, VersionAndReportFacts) {
  auto version = session::rtl_version();
  ASSERT_TRUE(version) << std::hex << version.error();
  // Skipping returns from the test, so none of the checks below run on such a prefix.
  if (on_wine() && version->major < 10)
    GTEST_SKIP()
        << "wine reports the version its prefix is set to; run `winecfg -v win10` on the prefix";
  EXPECT_EQ(version->major, 10u);
  // Two separate calls report the version, and they must agree on the build.
  EXPECT_EQ(session::windows_version().build, version->build);
  EXPECT_GT(session::ansi_code_page(), 0u);
  EXPECT_GE(session::system_dpi(), 96u);
  auto memory = session::total_physical_memory();
  // Only a reading of zero under wine is excused. An empty optional is not equal to it and still
  // fails below.
  if (on_wine() && memory == std::optional<std::uint64_t>(0))
    GTEST_SKIP() << "GlobalMemoryStatusEx gives 0 total memory under wine";
  ASSERT_TRUE(memory);
  EXPECT_GT(*memory, 0u);
}

TEST_F(SessionContract, MonitorsHaveRectanglesAndTheScreenASize) {
  const auto monitors = session::display_monitors();
  ASSERT_FALSE(monitors.empty());
  for (const auto& m : monitors) {
    ASSERT_TRUE(m.rect);
    // Only the order of the edges counts, not their sign: a monitor to the left of the primary one
    // may span -1920 to 0.
    EXPECT_GT(m.rect->right, m.rect->left);
    EXPECT_GT(m.rect->bottom, m.rect->top);
  }
  const auto screen = session::screen_metrics();
  EXPECT_GT(screen.cx, 0);
  EXPECT_GT(screen.cy, 0);
}

TEST_F(SessionContract, TheShellWindowHasAProcess) {
  auto shell = session::shell_window_process();
  // Outside wine a missing shell window is a failure, caught by the assert below.
  if (on_wine() && !shell) GTEST_SKIP() << "wine has no shell window (GetShellWindow gives none)";
  ASSERT_TRUE(shell);
  EXPECT_NE(*shell, 0u);
}

}  // namespace
