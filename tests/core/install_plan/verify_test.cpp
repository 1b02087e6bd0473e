// The check before every game start, and the test for files removed right after this launch
// installed them.
#include <gtest/gtest.h>

#include "hash/hash.h"
#include "install/verify.h"
#include "plan_fixture.h"

namespace ruvo {
namespace {

using manifest::EntryKind;
using test::entry_of;

// Runs the launch check against a throwaway GTA folder: a test puts files there, builds a manifest
// of expected digests and compares the returned paths with a fixed list. A result of nullopt means
// nothing was found wrong. The last test covers the helper that narrows a list of candidates to
// files of the current run that can no longer be read. Digests are cached between calls, so the
// order of writing a file, checking it and changing its time matters.
class PreLaunchVerifyTest : public test::GtaFolderTest {};

TEST_F(PreLaunchVerifyTest, NothingToCheckTouchesNothing) {
  manifest::Manifest manifest;
  // Neither entry qualifies for the check: the texture has no check kind and the sound is res, and
  // neither is a code file.
  manifest.files = {entry_of("models/a.txd", "a"), entry_of("audio/b.wav", "b", EntryKind::res)};
  // Any file access would fail.
  os::fs::inject_fault(os::fs::FaultOp::Any, path("models\\a.txd"), os::win::kAccessDenied, -1);
  // The counter is compared again at the end, so even a hash whose result was thrown away would
  // show.
  const std::uint64_t before = hash::hashed_bytes();
  EXPECT_EQ(install::verify_files(manifest, gta), std::nullopt);
  EXPECT_EQ(install::verify_files(manifest, "C:\\No Such Folder"), std::nullopt);
  EXPECT_EQ(hash::hashed_bytes(), before);
}

TEST_F(PreLaunchVerifyTest, WrongMissingUnsafeLinkedAndUnreadableFilesAreListedInManifestOrder) {
  ASSERT_TRUE(os::fs::create_dir_all("C:\\Outside").has_value());
  // The target behind the link holds the right bytes, so only the route through the link can get
  // it listed.
  world.write_file("C:\\Outside\\x.dll", "right");
  ASSERT_TRUE(os::fs::create_dir_all(path("RUVO\\bin")).has_value());
  ASSERT_TRUE(os::fs::create_symlink("C:\\Outside", path("RUVO\\bin\\linked")).has_value());
  put("samp.dll", "right");
  put("dinput8.dll", "wrong");
  put("RUVO\\BIN\\Cef.DLL", "right");
  put("data\\handling.cfg", "right");
  put("data\\locked.cfg", "right");
  put("models\\plain.txd", "wrong but never checked");
  manifest::Manifest manifest;
  manifest.files = {
      entry_of("RUVO/bin/linked/x.dll", "right"),
      entry_of("samp.dll", "right", EntryKind::res),
      entry_of("dinput8.dll", "right", EntryKind::res),   // code file listed as res
      entry_of("RUVO/Config/patches.json", "{}"),           // missing code file of kind file
      entry_of("RUVO/BIN/Cef.DLL", "right"),
      entry_of("data/handling.cfg", "right", EntryKind::check),
      entry_of("data/locked.cfg", "right", EntryKind::check),
      entry_of("../escape.cfg", "right", EntryKind::check),
      entry_of("models/plain.txd", "right"),
  };
  // The locked file also has the right content; it is listed because it cannot be opened to prove
  // that.
  os::fs::inject_fault(os::fs::FaultOp::Open, path("data\\locked.cfg"), os::win::kSharingViolation, -1);
  const auto wrong = install::verify_files(manifest, gta);
  os::fs::clear_faults();
  ASSERT_TRUE(wrong.has_value());
  // Paths keep the manifest's spelling and order. models/plain.txd differs too, but it is neither
  // a code file nor of kind check.
  const std::vector<std::string> want = {"RUVO/bin/linked/x.dll", "dinput8.dll",
                                        "RUVO/Config/patches.json", "data/locked.cfg",
                                        "../escape.cfg"};
  EXPECT_EQ(*wrong, want);
  EXPECT_EQ(world.read_file("C:\\Outside\\x.dll"), "right");
}

TEST_F(PreLaunchVerifyTest, SameLengthReplacementWithTheOldTimePassesWhileCached) {
  put("samp.dll", "right");
  manifest::Manifest manifest;
  manifest.files = {entry_of("samp.dll", "right")};
  // This first pass stores the digest that the later calls may reuse.
  ASSERT_EQ(install::verify_files(manifest, gta), std::nullopt);
  const auto before = os::fs::metadata(path("samp.dll"));
  ASSERT_TRUE(before.has_value());

  put("samp.dll", "wrong");
  // "right" and "wrong" are both 5 bytes, so with the old time restored the metadata gives no hint
  // of the change.
  ASSERT_TRUE(os::fs::set_last_write(path("samp.dll"), before->last_write).has_value());
  EXPECT_EQ(install::verify_files(manifest, gta), std::nullopt) << "the cache keeps the old digest";

  // A new write time makes the cached digest stale, and the same bytes now fail.
  touch("samp.dll", 5);
  EXPECT_EQ(install::verify_files(manifest, gta), std::vector<std::string>{"samp.dll"});
}

TEST(SameRelPath, SeparatorsAndAsciiCaseOnly) {
  EXPECT_TRUE(install::same_rel_path("RUVO/bin/x.dll", "ruvo\\BIN\\X.DLL"));
  EXPECT_TRUE(install::same_rel_path("samp.dll", "samp.dll"));
  EXPECT_FALSE(install::same_rel_path("samp.dll", "samp.dll "));
  // Only ASCII letters are folded, so the two umlauts stay different names.
  EXPECT_FALSE(install::same_rel_path("Ä.dll", "ä.dll"));
  EXPECT_FALSE(install::same_rel_path("a/b", "a\\c"));
}

TEST_F(PreLaunchVerifyTest, UnreadableListedTargetsAreOnlyThoseOfThisRun) {
  put("samp.dll", "changed");
  put("RUVO\\bin\\Cef.dll", "there");
  put("data\\empty.cfg", "");
  // gone.dll was installed in this run and is now missing; dinput8.dll is missing too, but
  // it was not part of the run.
  const std::vector<std::string> candidates = {"samp.dll", "gone.dll", "dinput8.dll",
                                               "RUVO/bin/Cef.dll", "data/empty.cfg", "../x.dll"};
  // Case and separators differ from the candidates on purpose; the match must ignore both, and the
  // result uses the candidate's spelling.
  const std::vector<std::string> run = {"GONE.DLL", "samp.dll", "ruvo\\bin\\Cef.dll",
                                        "data/empty.cfg", "../x.dll"};
  // samp.dll has changed content but can be read, and the empty file counts as readable. The path
  // leading out of the folder is dropped although both lists name it.
  EXPECT_EQ(install::unreadable_listed_targets(gta, candidates, run),
            std::vector<std::string>{"gone.dll"});
  EXPECT_TRUE(install::unreadable_listed_targets(gta, candidates, {}).empty());

  // Now samp.dll is unreadable as well, and it comes first because candidate order wins over run
  // order.
  os::fs::inject_fault(os::fs::FaultOp::Open, path("samp.dll"), os::win::kSharingViolation, -1);
  EXPECT_EQ(install::unreadable_listed_targets(gta, candidates, run),
            (std::vector<std::string>{"samp.dll", "gone.dll"}));
}

}  // namespace
}  // namespace ruvo
