// installed.json: load, save, the link check and the small path rules.
#include <gtest/gtest.h>

#include "install/installed_record.h"
#include "install/store.h"
#include "plan_fixture.h"

namespace ruvo {
namespace {

using install::Installed;
using install::InstalledFile;

// Exercises the store functions against a GTA folder supplied by the shared fixture: saving and
// loading the installation record, refusing links, checking relative paths and writing single
// files. A test first prepares a state on disk, then makes an install call, then looks at both the
// returned value and what is left on disk. Failures are provoked by broken content, by folders or
// links standing in the way, and by injected faults. Because a save passes through
// installed.json.tmp, several tests watch that neighbour as well as the record itself.
class StoreTest : public test::GtaFolderTest {};

// Made-up digests with the 64 characters of a SHA-256 in hex. The tests here compare them only as
// text, so no file has to match them.
const std::string DIGEST_1(64, '1');
const std::string DIGEST_2(64, 'a');

TEST_F(StoreTest, MissingRecordIsEmptyAndSavingCreatesTheProductFolder) {
  const auto loaded = install::load_installed(gta);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  // A missing record is a value, not an error: it loads as version 0 with no files.
  EXPECT_EQ(*loaded, Installed{});
  // Loading has no side effects, so the product folder must not appear until the first save.
  EXPECT_FALSE(present("RUVO"));

  ASSERT_TRUE(install::save_installed(*loaded, gta).has_value());
  // The exact bytes are pinned: two-space indent, version before files, no newline at the end.
  EXPECT_EQ(get("RUVO\\installed.json"), "{\n  \"manifest_version\": 0,\n  \"files\": {}\n}");
  EXPECT_FALSE(present("RUVO\\installed.json.tmp"));
}

TEST_F(StoreTest, SavedRecordLoadsBackEqual) {
  Installed record;
  record.manifest_version = 42;
  record.files["samp.dll"] = InstalledFile{3, DIGEST_1};
  record.files["SAMP.dll"] = InstalledFile{4, DIGEST_2};  // keys differing in case stay apart
  record.files["RUVO\\bin\\a.dll"] = InstalledFile{5, DIGEST_2};
  ASSERT_TRUE(install::save_installed(record, gta).has_value());
  // JSON doubles the backslashes inside a key, so the file holds RUVO\\bin\\a.dll. The literal
  // here doubles them once more for C++.
  EXPECT_NE(get("RUVO\\installed.json").find("\"RUVO\\\\bin\\\\a.dll\""), std::string::npos);
  const auto loaded = install::load_installed(gta);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(*loaded, record);
}

TEST_F(StoreTest, BrokenRecordIsInvalidDataAndStaysAsItWas) {
  // The cases go from no bytes at all to a complete record followed by extra text. The last one
  // shows that the parser must reach the end of the file, not stop after the first valid value.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"not JSON", "{nope"},
      {"wrong shape", "{\"manifest_version\": 1, \"files\": []}"},
      {"wrong file shape", "{\"manifest_version\": 1, \"files\": {\"a\": 5}}"},
      {"trailing text", "{\"manifest_version\": 1, \"files\": {}} x"},
  };
  for (const auto& [name, bytes] : cases) {
    put("RUVO\\installed.json", bytes);
    const auto loaded = install::load_installed(gta);
    ASSERT_FALSE(loaded.has_value()) << name;
    EXPECT_EQ(loaded.error().kind, os::ErrorKind::InvalidData) << name;
    EXPECT_FALSE(loaded.error().text().empty()) << name;
    // A failed load must neither repair nor delete the record; the bytes stay available as they
    // were.
    EXPECT_EQ(get("RUVO\\installed.json"), bytes) << name;
  }
  put("RUVO\\installed.json", "{\"manifest_version\": 1, \"files\": {\"a\": 5}}");
  // With valid JSON of the wrong shape, the message names the type that could not be filled, here
  // the entry "a" holding 5 instead of an object.
  EXPECT_NE(install::load_installed(gta).error().text().find("struct InstalledFile"), std::string::npos);
}

TEST_F(StoreTest, UnreadableRecordGivesTheReadError) {
  // A folder under the record's name exists but cannot be read as a file. NotFound would be wrong
  // here, because a missing record counts as an empty one and the caller would carry on as if
  // nothing were installed.
  ASSERT_TRUE(os::fs::create_dir_all(path("RUVO\\installed.json")).has_value());
  const auto loaded = install::load_installed(gta);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_NE(loaded.error().kind, os::ErrorKind::InvalidData);
  EXPECT_NE(loaded.error().kind, os::ErrorKind::NotFound);
}

TEST_F(StoreTest, LeftoverTemporaryFileIsReplacedButATemporaryFolderStopsTheSave) {
  Installed first;
  first.files["a"] = InstalledFile{1, DIGEST_1};
  ASSERT_TRUE(install::save_installed(first, gta).has_value());
  const std::string saved = get("RUVO\\installed.json");

  // The leftover is there to catch a write that does not truncate: old text after the new record
  // would make the next load fail as trailing text.
  put("RUVO\\installed.json.tmp", "leftover from a crash, much longer than the record itself");
  Installed second = first;
  second.files["b"] = InstalledFile{2, DIGEST_2};
  ASSERT_TRUE(install::save_installed(second, gta).has_value());
  EXPECT_EQ(*install::load_installed(gta), second);
  EXPECT_FALSE(present("RUVO\\installed.json.tmp"));

  // Puts the first record back so that the bytes in "saved" describe the disk again before the
  // blocked save.
  ASSERT_TRUE(install::save_installed(first, gta).has_value());
  ASSERT_TRUE(os::fs::create_dir_all(path("RUVO\\installed.json.tmp")).has_value());
  // A folder holds the temporary name, so the save fails before the published record is touched.
  EXPECT_FALSE(install::save_installed(second, gta).has_value());
  EXPECT_EQ(get("RUVO\\installed.json"), saved);
}

TEST_F(StoreTest, FailedWriteOrRenameKeepsThePublishedRecord) {
  Installed first;
  first.files["a"] = InstalledFile{1, DIGEST_1};
  ASSERT_TRUE(install::save_installed(first, gta).has_value());
  const std::string saved = get("RUVO\\installed.json");
  Installed second = first;
  second.files["b"] = InstalledFile{2, DIGEST_2};
  for (const auto op : {os::fs::FaultOp::Write, os::fs::FaultOp::Rename}) {
    // The fault is set on both names, so the test does not depend on which of the two paths the
    // operation is matched by.
    os::fs::inject_fault(op, path("RUVO\\installed.json"), os::win::kDiskFull, -1);
    os::fs::inject_fault(op, path("RUVO\\installed.json.tmp"), os::win::kDiskFull, -1);
    const auto result = install::save_installed(second, gta);
    // Cleared before the assertions, since a failing ASSERT leaves the test at once and would skip
    // a later call.
    os::fs::clear_faults();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, os::win::kDiskFull);
    // Whether writing or renaming fails, the old record must remain byte for byte; a save replaces
    // it completely or not at all.
    EXPECT_EQ(get("RUVO\\installed.json"), saved);
  }
}

TEST_F(StoreTest, LinksRefuseLoadAndSaveBeforeAnyFileAccess) {
  const std::string outside = "C:\\Elsewhere";
  ASSERT_TRUE(os::fs::create_dir_all(outside).has_value());
  // This record is valid on purpose: a load that followed the link would succeed with version 9
  // instead of failing for some other reason.
  world.write_file(outside + "\\installed.json", "{\"manifest_version\": 9, \"files\": {}}");

  // RUVO is a link to another folder.
  ASSERT_TRUE(os::fs::create_symlink(outside, path("RUVO")).has_value());
  // The message names RUVO, the link itself, not the installed.json below it that was asked for.
  const std::string refused = "refusing symlink or junction: " + path("RUVO");
  auto loaded = install::load_installed(gta);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().text(), refused);
  EXPECT_EQ(loaded.error().kind, os::ErrorKind::PermissionDenied);
  auto saved = install::save_installed(Installed{}, gta);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().text(), refused);
  EXPECT_EQ(world.read_file(outside + "\\installed.json"), "{\"manifest_version\": 9, \"files\": {}}");

  // installed.json itself is a link.
  ASSERT_TRUE(os::fs::remove_file(path("RUVO")).has_value());
  // Only the link was removed, so the outside record still exists and can be the target of the
  // second link, this time inside a real RUVO folder.
  ASSERT_TRUE(os::fs::create_dir_all(path("RUVO")).has_value());
  ASSERT_TRUE(os::fs::create_symlink(outside + "\\installed.json", path("RUVO\\installed.json")).has_value());
  loaded = install::load_installed(gta);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().text(), "refusing symlink or junction: " + path("RUVO\\installed.json"));
  EXPECT_FALSE(install::save_installed(Installed{}, gta).has_value());
  EXPECT_EQ(world.read_file(outside + "\\installed.json"), "{\"manifest_version\": 9, \"files\": {}}");
}

TEST_F(StoreTest, LinkCheckWalksComponentsAndStopsAtTheFirstMissingOne) {
  ASSERT_TRUE(os::fs::create_dir_all("C:\\Elsewhere").has_value());
  ASSERT_TRUE(os::fs::create_dir_all(path("a\\b")).has_value());
  ASSERT_TRUE(os::fs::create_symlink("C:\\Elsewhere", path("a\\b\\link")).has_value());
  put("a\\file", "x");
  // One relative path and the outcome expected for it; an empty "refused" means the check must
  // pass.
  struct Case {
    const char* rel;
    std::optional<std::string> refused;  // the component named in the error
  };
  // The walk goes down from the base one component at a time. For a\b\link\deeper\x.dll it passes
  // a and b and stops at link, so the error names a\b\link and not the full path. At a missing
  // component it ends with success, since nothing can exist below it. Forward slashes in the input
  // come back as backslashes in the message.
  const std::vector<Case> cases = {
      {"RUVO\\installed.json", std::nullopt},  // RUVO does not exist
      {"a\\b\\c\\d", std::nullopt},
      {"a\\file", std::nullopt},
      {"a/b/link", "a\\b\\link"},
      {"a\\b\\link\\deeper\\x.dll", "a\\b\\link"},
      {"a\\missing\\link", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = install::ensure_no_links(gta, c.rel);
    if (!c.refused) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(got.has_value()) << c.rel << ": " << got.error().text();
    } else {
      ASSERT_FALSE(got.has_value()) << c.rel;
      EXPECT_EQ(got.error().text(), "refusing symlink or junction: " + path(*c.refused)) << c.rel;
    }
  }
  // The base itself is not examined.
  EXPECT_TRUE(install::ensure_no_links(path("a\\b\\link"), "inside").has_value());
}

// Runs without the folder fixture, as the answer depends on the text alone. Letter case is kept
// and only separators change. A path with ".." is refused even where it would end up inside, as
// a/../b does, and so is con.txt, because Windows reserves the device name con with an extension
// too.
TEST(CheckedRelPath, SafePathsComeBackWithBackslashes) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"RUVO/bin/LibCef.dll", "RUVO\\bin\\LibCef.dll"},
      {"samp.dll", "samp.dll"},
      {"models\\gta3.img", "models\\gta3.img"},
      {"a/../b", std::nullopt},
      {"..\\outside.dll", std::nullopt},
      {"C:/Windows/x.dll", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"", std::nullopt},
      {"a//b", std::nullopt},
      {"con.txt", std::nullopt},
  };
  for (const auto& [in, want] : cases) {
    const auto got = install::checked_rel_path(in);
    if (want) {
      ASSERT_TRUE(got.has_value()) << in;
      EXPECT_EQ(*got, *want);
    } else {
      ASSERT_FALSE(got.has_value()) << in;
      EXPECT_EQ(got.error().kind, os::ErrorKind::InvalidData);
      // The message quotes the path as it was given, with its original separators.
      EXPECT_EQ(got.error().text(), "unsafe path: " + in);
    }
  }
}

// The suffix goes after the full name, extension included, so x.dll and x.exe in one folder would
// get different partial files.
TEST(PartPath, StaysInTheTargetsFolder) {
  EXPECT_EQ(install::part_path("C:\\GTA\\samp.dll"), "C:\\GTA\\samp.dll.ruvo-part");
  EXPECT_EQ(install::part_path("C:\\GTA\\RUVO\\bin\\x.dll"), "C:\\GTA\\RUVO\\bin\\x.dll.ruvo-part");
  EXPECT_EQ(os::fs::parent(install::part_path("C:\\GTA\\RUVO\\bin\\x.dll")), "C:\\GTA\\RUVO\\bin");
  // No listed path can take the name of another's partial file.
  EXPECT_FALSE(client::safe_relative_path(install::part_path("RUVO\\bin\\x.dll")).has_value());
}

TEST_F(StoreTest, WriteNewFileReplacesAFileButNotAFolderOrALink) {
  // Longer than the new content, so a write that did not truncate would leave "ok" followed by the
  // old tail.
  put("RUVO\\probe", "old content that is longer");
  ASSERT_TRUE(install::write_new_file(gta, "RUVO\\probe", "ok").has_value());
  EXPECT_EQ(get("RUVO\\probe"), "ok");

  ASSERT_TRUE(os::fs::create_dir_all(path("RUVO\\folder")).has_value());
  EXPECT_FALSE(install::write_new_file(gta, "RUVO\\folder", "x").has_value());
  EXPECT_TRUE(os::fs::is_dir(path("RUVO\\folder")));

  ASSERT_TRUE(os::fs::create_dir_all("C:\\Elsewhere").has_value());
  world.write_file("C:\\Elsewhere\\target", "outside");
  ASSERT_TRUE(os::fs::create_symlink("C:\\Elsewhere\\target", path("RUVO\\link")).has_value());
  // The link leads to an ordinary file, so nothing but the link check stands between this call and
  // the outside content.
  const auto refused = install::write_new_file(gta, "RUVO\\link", "x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "refusing symlink or junction: " + path("RUVO\\link"));
  EXPECT_EQ(world.read_file("C:\\Elsewhere\\target"), "outside");
}

// A write the system could only fail at closing is a failed write, not a written file.
TEST_F(StoreTest, WriteNewFileReportsAnErrorFromClosing) {
  // The folder exists beforehand, which leaves the injected fault at closing as the cause of the
  // failure.
  ASSERT_TRUE(os::fs::create_dir_all(path("RUVO")).has_value());
  os::fs::inject_fault(os::fs::FaultOp::Close, path("RUVO\\probe"), os::win::kDiskFull);
  const auto written = install::write_new_file(gta, "RUVO\\probe", "ok");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code, os::win::kDiskFull);
  os::fs::clear_faults();
}

}  // namespace
}  // namespace ruvo
