// Path texts: drive resolution through the world and the Windows text helpers.
#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/fs.h"
#include "os/world.h"
#include "support/world_fixture.h"

namespace ruvo::os::fs {
namespace {

using test::TempWorld;

TEST(FsPaths, DrivesResolveThroughTheWorldsDriveTable) {
  TempWorld world("cd");
  const std::string c = world.root() + "/drive_c";
  const std::string d = world.root() + "/drive_d";
  struct Case {
    const char* path;
    std::string native;
  };
  const Case cases[] = {
      {"C:\\Games\\GTA San Andreas\\gta_sa.exe", c + "/Games/GTA San Andreas/gta_sa.exe"},
      {"c:/Games/x.txt", c + "/Games/x.txt"},
      {"C:\\", c},
      {"C:", c},
      {"D:\\a\\\\b\\", d + "/a/b"},
      {"\\\\?\\D:\\a\\b", d + "/a/b"},
      {"C:\\a\\.\\b\\..\\c", c + "/a/c"},
      {"C:\\..\\..\\escape", c + "/escape"},  // ".." stops at the drive root
      {"relative\\dir\\file", "relative/dir/file"},
      {"/usr/share/x", "/usr/share/x"},
  };
  for (const auto& tc : cases) {
    auto native = native_path(tc.path);
    ASSERT_TRUE(native) << tc.path << ": " << native.error().text();
    EXPECT_EQ(*native, tc.native) << tc.path;
  }
  // The drive folder really is the one the table names: a file written natively is seen.
  world.write_file("D:\\seen.txt", "d");
  EXPECT_EQ(read("d:\\seen.txt").value_or("?"), "d");
}

TEST(FsPaths, UnreachablePathsFailWithWindowsCodes) {
  TempWorld world("c");
  struct Case {
    const char* path;
    std::int32_t code;
  };
  // Network paths fail alike in the short and the \\?\UNC form. A colon is accepted only after the
  // drive letter, so a stream name is refused as an invalid name.
  const Case cases[] = {
      {"E:\\file.txt", win::kPathNotFound},  // no such drive
      {"", win::kPathNotFound},
      {"\\\\server\\share\\file", win::kBadNetpath},
      {"\\\\?\\UNC\\server\\share\\file", win::kBadNetpath},
      {"C:\\a\\b?.txt", win::kInvalidName},
      {"C:\\a\\b:stream", win::kInvalidName},
  };
  for (const auto& tc : cases) {
    auto native = native_path(tc.path);
    ASSERT_FALSE(native) << tc.path;
    EXPECT_EQ(native.error().code, tc.code) << tc.path;
    // Every operation reports the same code for such a path.
    auto read_back = read(tc.path);
    ASSERT_FALSE(read_back) << tc.path;
    EXPECT_EQ(read_back.error().code, tc.code) << tc.path;
  }
}

TEST(FsPaths, DriveTableEntriesMayBePlainFolders) {
  TempWorld world("");
  const std::string folder = world.root() + "/drives/z:";
  // Drive entries are usually links; this one is a real folder, so the entry's own path is the
  // answer.
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  // The lookup ignores the case of the letter: 'Z' finds the entry "z:".
  EXPECT_EQ(world::drive_folder('Z'), folder);
  EXPECT_EQ(world::drive_folder('c'), std::nullopt);
  // A character that is not a letter gives no drive, just like a letter without an entry.
  EXPECT_EQ(world::drive_folder('1'), std::nullopt);
  EXPECT_EQ(world::root(), world.root());
}

TEST(FsPaths, AChangedDriveTableIsSeenAtOnce) {
  // Each case changes drive Y after its folder was looked up once.
  struct Case {
    const char* what;
    // Alters the drive table or the folder behind it, and returns the folder that Y must then
    // resolve to, or nullopt when the drive must be gone.
    std::function<std::optional<std::string>(const std::string& drives, const std::string& root)> change;
  };
  const Case cases[] = {
      {"link pointed elsewhere",
       [](const std::string& drives, const std::string& root) -> std::optional<std::string> {
         EXPECT_EQ(::mkdir((root + "/other").c_str(), 0777), 0);
         EXPECT_EQ(::unlink((drives + "/y:").c_str()), 0);
         // A relative link target counts from the folder holding the link, so "../other" seen from
         // drives is other under the root.
         EXPECT_EQ(::symlink("../other", (drives + "/y:").c_str()), 0);
         return root + "/other";
       }},
      {"folder moved and the link after it",
       [](const std::string& drives, const std::string& root) -> std::optional<std::string> {
         // The renamed folder keeps its inode and changes only its path, so a remembered answer
         // checked by the folder's identity alone would still return the old path.
         EXPECT_EQ(::rename((root + "/first").c_str(), (root + "/moved").c_str()), 0);
         EXPECT_EQ(::unlink((drives + "/y:").c_str()), 0);
         EXPECT_EQ(::symlink("../moved", (drives + "/y:").c_str()), 0);
         return root + "/moved";
       }},
      {"entry removed",
       [](const std::string& drives, const std::string&) -> std::optional<std::string> {
         EXPECT_EQ(::unlink((drives + "/y:").c_str()), 0);
         return std::nullopt;
       }},
      {"link left dangling",
       [](const std::string&, const std::string& root) -> std::optional<std::string> {
         // The link itself stays in the table, so checking only that the entry exists would still
         // report a drive.
         EXPECT_EQ(::rmdir((root + "/first").c_str()), 0);
         return std::nullopt;
       }},
  };
  for (const auto& tc : cases) {
    // A new world for each case keeps one case's changes out of the next.
    TempWorld world("");
    const std::string drives = world.root() + "/drives";
    ASSERT_EQ(::mkdir((world.root() + "/first").c_str(), 0777), 0) << tc.what;
    ASSERT_EQ(::symlink("../first", (drives + "/y:").c_str()), 0) << tc.what;
    // This first lookup is what gives the test its point: it lets the code remember an answer that
    // the change then makes stale.
    ASSERT_EQ(world::drive_folder('y'), world.root() + "/first") << tc.what;
    const auto expected = tc.change(drives, world.root());
    EXPECT_EQ(world::drive_folder('y'), expected) << tc.what;
    // native_path has to agree with drive_folder, including when the drive has disappeared.
    EXPECT_EQ(native_path("Y:\\a.txt").has_value(), expected.has_value()) << tc.what;
    if (expected) {
      EXPECT_EQ(native_path("Y:\\a.txt").value_or(""), *expected + "/a.txt") << tc.what;
    }
  }
}

TEST(FsPaths, DefaultWorldIsCreatedWithDriveC) {
  TempWorld world("");
  // Without RUVO_WORLD the root comes from XDG_DATA_HOME, and without that from .local/share under
  // HOME. Both are pointed into the temporary world so that the test stays out of the user's real
  // folders.
  world.set_env("RUVO_WORLD", std::nullopt);
  world.set_env("XDG_DATA_HOME", world.root() + "/data");
  const std::string expected_root = world.root() + "/data/ruvo-world";
  EXPECT_EQ(world::root(), expected_root);
  auto c = world::drive_folder('c');
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, expected_root + "/drive_c");
  // The test made none of these folders, so the write succeeds only if the default world and its
  // drive C were created on demand.
  ASSERT_TRUE(write("C:\\hello.txt", "hi"));
  EXPECT_EQ(world.read_file("C:\\hello.txt"), "hi");

  world.set_env("XDG_DATA_HOME", std::nullopt);
  world.set_env("HOME", world.root() + "/home");
  // The root follows the environment at each call; a value kept from the first call would still
  // name the old data folder.
  EXPECT_EQ(world::root(), world.root() + "/home/.local/share/ruvo-world");
}

TEST(FsPaths, TextHelpersFollowWindowsRules) {
  struct Case {
    const char* path;
    const char* parent;
    const char* name;
  };
  // The parent of a first-level entry keeps the root's separator, so "C:\a" gives "C:\", and a
  // share root is treated the same way. A drive root has neither parent nor name. Separators stay
  // as they were written, so "C:/a/b.txt" gives "C:/a".
  const Case cases[] = {
      {"C:\\a\\b", "C:\\a", "b"},
      {"C:\\a\\b\\", "C:\\a", "b"},
      {"C:\\a", "C:\\", "a"},
      {"C:\\", "", ""},
      {"C:/a/b.txt", "C:/a", "b.txt"},
      {"\\\\?\\C:\\x\\y", "\\\\?\\C:\\x", "y"},
      {"\\\\server\\share\\f", "\\\\server\\share\\", "f"},
      {"a\\b", "a", "b"},
      {"a", "", "a"},
      {"/home/u/.config", "/home/u", ".config"},
      {"", "", ""},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(parent(tc.path), tc.parent) << tc.path;
    EXPECT_EQ(file_name(tc.path), tc.name) << tc.path;
  }
  EXPECT_EQ(join("C:\\Games", "GTA"), "C:\\Games\\GTA");
  // join adds a separator only when the first part does not end in one, and an empty first part
  // adds nothing, so a relative name stays relative.
  EXPECT_EQ(join("C:\\", "GTA"), "C:\\GTA");
  EXPECT_EQ(join("/home/u/", "x"), "/home/u/x");
  EXPECT_EQ(join("", "x"), "x");
}

}  // namespace
}  // namespace ruvo::os::fs
