// Applying a plan: write probe, downloads, removals of recorded files, the final save.
#include <fstream>

#include "hash/hash.h"
#include "install/apply.h"
#include "install/installed_record.h"
#include "install/plan.h"
#include "install/store.h"
#include "install/workers.h"
#include "install_fixture.h"

namespace ruvo::test {
namespace {

using fault::FaultTag;
using install::InstallError;
using install::PlanItem;
using namespace std::chrono_literals;
namespace fs = os::fs;

// Applies small plans to a GTA folder fed by a loopback server, then compares the disk, the
// in-memory record and the saved installed.json. A plan passes through the write probe, the
// downloads, the removals and the final save, and the tests break one stage at a time with
// injected faults, links or HTTP errors. The later tests call the helpers around that path
// directly: the probe, progress totals, readability checks and the launch status. Faults have to
// be set before the call they should hit.
class ApplyTest : public InstallTest {
 protected:
  // The client is built for each call, so the server address and any stall timeout set by the test
  // are picked up. The call updates the fixture's record in place, which lets a test compare it
  // with the file on disk.
  std::expected<void, InstallError> apply(const install::InstallPlan& plan) {
    const auto fetcher = client();
    return install::apply_plan_with_policy(
        plan, GTA, fetcher, installed, [&](const install::ProgressEvent& e) { progress.push_back(e); },
        quick_policy(1ms));
  }
  // A load failure is noted without ending the test, because a function that returns a value
  // cannot use ASSERT; the caller then sees an empty record.
  install::Installed saved() const {
    auto loaded = install::load_installed(GTA);
    EXPECT_TRUE(loaded) << loaded.error().text();
    return loaded.value_or(install::Installed{});
  }
};

TEST_F(ApplyTest, EmptyPlanTouchesNothingEvenInAReadOnlyFolder) {
  // The probe would create this folder, so success shows that an empty plan returns before
  // probing.
  fs::inject_fault(fs::FaultOp::Any, gta("RUVO"), os::win::kAccessDenied, -1);
  EXPECT_TRUE(apply({}));
  // Cleared first, since a denied lookup would also read as "does not exist" and the next check
  // would prove nothing.
  fs::clear_faults();
  EXPECT_FALSE(exists("RUVO"));
}

TEST_F(ApplyTest, DownloadsRecordsAndRemovesOnlyRecordedFiles) {
  const std::string bytes = content(10'000, 1);
  const auto item = entry_for("RUVO/bin/a.dll", bytes);
  serve(item, bytes);
  write("old.dll", "old");
  write("gone.dll", "");  // recorded, then deleted by the player
  (void)fs::remove_file(gta("gone.dll"));
  write("foreign.asi", "player's mod");
  installed.manifest_version = 7;
  installed.files["old.dll"] = {3, sha256_hex("old")};
  installed.files["gone.dll"] = {0, sha256_hex("")};
  // foreign.asi is the one removal without a record entry, so it must be skipped. gone.dll has an
  // entry but no file, and that counts as removed.
  const install::InstallPlan plan = {PlanItem::fetch(item), PlanItem::remove("foreign.asi"),
                                     PlanItem::remove("gone.dll"), PlanItem::remove("old.dll")};
  ASSERT_TRUE(apply(plan));
  EXPECT_EQ(read("RUVO\\bin\\a.dll"), bytes);
  EXPECT_FALSE(exists("old.dll"));
  EXPECT_EQ(read("foreign.asi"), "player's mod");
  EXPECT_FALSE(exists("RUVO\\.write-probe"));
  const auto record = saved();
  EXPECT_EQ(record.manifest_version, 7u);
  // Two entries leave and one arrives, so only the download is left.
  ASSERT_EQ(record.files.size(), 1u);
  // The manifest path uses '/', while the record key uses '\\'.
  EXPECT_EQ(record.files.at("RUVO\\bin\\a.dll"), (install::InstalledFile{item.size, item.sha256}));
  EXPECT_EQ(record, installed);
}

TEST_F(ApplyTest, RemovalsOnlyPlanProbesDeletesAndSaves) {
  write("RUVO\\old\\x.dat", "x");
  installed.files["RUVO/old/x.dat"] = {1, sha256_hex("x")};  // written with '/' by hand
  installed.files["RUVO\\old\\x.dat"] = {1, sha256_hex("x")};
  // The path is turned into its backslash key before the lookup, so only the second of the two
  // entries is matched and erased.
  ASSERT_TRUE(apply({PlanItem::remove("RUVO/old/x.dat")}));
  EXPECT_FALSE(exists("RUVO\\old\\x.dat"));
  EXPECT_TRUE(server.requests().empty());
  const auto record = saved();
  EXPECT_FALSE(record.files.contains("RUVO\\old\\x.dat"));
  EXPECT_TRUE(record.files.contains("RUVO/old/x.dat"));  // not its key: untouched
}

TEST_F(ApplyTest, FailedDownloadsStopRemovalsButFinishedFilesAreSaved) {
  install::InstallPlan plan;
  for (int i = 0; i < 10; ++i) {
    const std::string bytes = content(1000, i);
    const auto item = entry_for("f" + std::to_string(i), bytes);
    // Picks f1, f4 and f7: three failures, below the policy's max_failed of 5, while the other
    // seven files finish.
    if (i % 3 == 1) {
      server.serve("/client/f" + std::to_string(i), Reply{.status = 404});
    } else {
      serve(item, bytes);
    }
    plan.push_back(PlanItem::fetch(item));
  }
  write("old.dll", "old");
  installed.files["old.dll"] = {3, sha256_hex("old")};
  plan.push_back(PlanItem::remove("old.dll"));
  auto result = apply(plan);
  ASSERT_FALSE(result);
  const auto* download = std::get_if<InstallError::Download>(&result.error().value);
  ASSERT_NE(download, nullptr);
  EXPECT_EQ(download->failed, 3u);
  EXPECT_EQ(download->first.fault, fault::http(404));
  // Downloads are shared among workers, so any of the three may be the first to fail.
  EXPECT_TRUE(download->first.file == "f1" || download->first.file == "f4" ||
              download->first.file == "f7");
  // A removal runs only after every download has succeeded, so the old file survives a partial
  // update.
  EXPECT_TRUE(exists("old.dll"));
  const auto record = saved();
  EXPECT_EQ(record.files.size(), 8u);  // seven new files and the old one
  EXPECT_TRUE(record.files.contains("old.dll"));
}

TEST_F(ApplyTest, RemovalFailuresStopAndKeepEarlierWork) {
  write("a.dll", "a");
  write("b.dll", "b");
  installed.files["a.dll"] = {1, sha256_hex("a")};
  installed.files["b.dll"] = {1, sha256_hex("b")};
  // Recorded so that the removal is not skipped as a foreign file and gets as far as the path
  // check.
  installed.files["..\\up.dll"] = {1, sha256_hex("u")};
  // One failure is enough to end the run, so a delete is not tried again.
  fs::inject_fault(fs::FaultOp::Remove, gta("b.dll"), os::win::kSharingViolation, 1);
  auto result = apply({PlanItem::remove("a.dll"), PlanItem::remove("b.dll")});
  ASSERT_FALSE(result);
  const auto* io = std::get_if<InstallError::Io>(&result.error().value);
  ASSERT_NE(io, nullptr);
  EXPECT_NE(io->text.find("(os error 32)"), std::string::npos);
  EXPECT_FALSE(exists("a.dll"));
  EXPECT_TRUE(exists("b.dll"));
  // The record is saved on the error path too; otherwise it would still list a.dll, which is
  // already gone.
  EXPECT_FALSE(saved().files.contains("a.dll"));
  EXPECT_TRUE(saved().files.contains("b.dll"));

  result = apply({PlanItem::remove("..\\up.dll")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (InstallError{InstallError::Io{"unsafe path: ..\\up.dll"}}));
}

TEST_F(ApplyTest, RemovalThroughALinkIsRefused) {
  ASSERT_TRUE(fs::create_dir_all(world.root() + "/elsewhere"));
  std::ofstream(world.root() + "/elsewhere/x.dll") << "keep";
  ASSERT_TRUE(fs::create_symlink(world.root() + "/elsewhere", gta("linked")));
  // The path looks harmless as text and is recorded, so the refusal can only come from the link on
  // the way to it.
  installed.files["linked\\x.dll"] = {4, sha256_hex("keep")};
  auto result = apply({PlanItem::remove("linked\\x.dll")});
  ASSERT_FALSE(result);
  const auto* io = std::get_if<InstallError::Io>(&result.error().value);
  ASSERT_NE(io, nullptr);
  // rfind with position 0 tests for a prefix; the rest of the text is left open.
  EXPECT_EQ(io->text.rfind("refusing symlink or junction: ", 0), 0u);
  EXPECT_TRUE(fs::exists(world.root() + "/elsewhere/x.dll"));
}

TEST_F(ApplyTest, FinalSaveFailureIsReported) {
  installed.files["a.dll"] = {1, sha256_hex("a")};
  write("a.dll", "a");
  // The save puts the record in place by renaming onto this path, so the deletion can succeed and
  // the run still has to report an error.
  fs::inject_fault(fs::FaultOp::Rename, gta("RUVO\\installed.json"), os::win::kAccessDenied, -1);
  auto result = apply({PlanItem::remove("a.dll")});
  ASSERT_FALSE(result);
  const auto* io = std::get_if<InstallError::Io>(&result.error().value);
  ASSERT_NE(io, nullptr);
  EXPECT_NE(io->text.find("(os error 5)"), std::string::npos);
}

TEST_F(ApplyTest, WriteProbe) {
  EXPECT_TRUE(install::write_probe(GTA));
  EXPECT_TRUE(fs::is_dir(gta("RUVO")));
  EXPECT_FALSE(exists("RUVO\\.write-probe"));

  // A leftover probe from a crash is replaced.
  write("RUVO\\.write-probe", "old");
  EXPECT_TRUE(install::write_probe(GTA));
  EXPECT_FALSE(exists("RUVO\\.write-probe"));

  // The three denials below hit the probe's own steps: opening the file, deleting it and creating
  // the folder. Each one must give NotWritable.
  fs::inject_fault(fs::FaultOp::Open, gta("RUVO\\.write-probe"), os::win::kAccessDenied, 1);
  auto denied = install::write_probe(GTA);
  ASSERT_FALSE(denied);
  const auto* not_writable = std::get_if<InstallError::NotWritable>(&denied.error().value);
  ASSERT_NE(not_writable, nullptr);
  // The text starts with the path that failed, so a log shows whether the probe file or its folder
  // was refused.
  EXPECT_EQ(not_writable->text.rfind(gta("RUVO\\.write-probe") + ": ", 0), 0u);

  fs::inject_fault(fs::FaultOp::Remove, gta("RUVO\\.write-probe"), os::win::kAccessDenied, 1);
  denied = install::write_probe(GTA);
  ASSERT_FALSE(denied);
  EXPECT_TRUE(std::holds_alternative<InstallError::NotWritable>(denied.error().value));

  // With the folder still there, the probe would have no reason to create it and the next fault
  // might never fire.
  ASSERT_TRUE(fs::remove_dir_all(gta("RUVO")));
  fs::inject_fault(fs::FaultOp::CreateDir, gta("RUVO"), os::win::kAccessDenied, 1);
  denied = install::write_probe(GTA);
  ASSERT_FALSE(denied);
  not_writable = std::get_if<InstallError::NotWritable>(&denied.error().value);
  ASSERT_NE(not_writable, nullptr);
  EXPECT_EQ(not_writable->text.rfind(gta("RUVO") + ": ", 0), 0u);
}

TEST_F(ApplyTest, WriteProbeRefusesLinks) {
  ASSERT_TRUE(fs::create_dir_all(world.root() + "/elsewhere"));
  ASSERT_TRUE(fs::create_symlink(world.root() + "/elsewhere", gta("RUVO")));
  auto result = install::write_probe(GTA);
  ASSERT_FALSE(result);
  // A link gives Io, not NotWritable: the folder may well be writable, but it leads elsewhere.
  EXPECT_EQ(result.error(),
            (InstallError{InstallError::Io{"refusing symlink or junction: " + gta("RUVO")}}));
  // This deletes the link itself; its target directory is needed again below.
  ASSERT_TRUE(fs::remove_file(gta("RUVO")));

  ASSERT_TRUE(fs::create_dir_all(gta("RUVO")));
  // The link's target does not exist yet, so a probe that followed the link would create it, which
  // the last check rules out.
  ASSERT_TRUE(fs::create_symlink(world.root() + "/elsewhere/probe", gta("RUVO\\.write-probe")));
  result = install::write_probe(GTA);
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<InstallError::Io>(result.error().value));
  EXPECT_FALSE(fs::exists(world.root() + "/elsewhere/probe"));
}

TEST_F(ApplyTest, InstallErrorLogForm) {
  // Backslashes and quotes are escaped inside the quoted text: one backslash in the value is
  // printed as two.
  EXPECT_EQ(install::debug_string(InstallError{InstallError::NotWritable{"C:\\G: no"}}),
            R"(NotWritable("C:\\G: no"))");
  EXPECT_EQ(install::debug_string(InstallError{InstallError::Io{"x \"y\""}}), R"(Io("x \"y\""))");
  EXPECT_EQ(install::debug_string(InstallError{InstallError::Download{
                3, install::Failure{fault::kind(FaultTag::Hash), "a", "b"}}}),
            R"(Download { failed: 3, first: Failure { fault: Hash, file: "a", raw: "b" } })");
}

TEST(ProgressTotals, UpdatesFollowEachFile) {
  struct Step {
    install::ProgressEvent event;
    std::uint64_t all_done;
    std::uint32_t files_done;
  };
  // The total keeps the last amount seen for each path and adds only the difference. With a at
  // 100, b at 150 gives 250, and b back at 0 gives 100 again.
  auto totals = install::progress_totals_new(300);
  const Step steps[] = {
      {{"a", 50, 100}, 50, 0},   {{"a", 100, 100}, 100, 1}, {{"a", 100, 100}, 100, 1},
      {{"b", 150, 200}, 250, 1}, {{"b", 0, 200}, 100, 1},   // a restart lowers the total
      {{"b", 200, 200}, 300, 2}, {{"e", 0, 0}, 300, 3},     // an empty file counts once
      {{"e", 0, 0}, 300, 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.event.path + " " + std::to_string(s.event.done));
    EXPECT_EQ(install::progress_update(totals, s.event), s.all_done);
    EXPECT_EQ(totals.files_done, s.files_done);
  }
  // More than announced is reported as the total.
  EXPECT_EQ(install::progress_update(totals, {"c", 500, 500}), 300u);
  // The sum itself is not capped: 300 plus 500 stays 800, and only the returned value is held to
  // 300.
  EXPECT_EQ(totals.all_done, 800u);
}

TEST_F(ApplyTest, UnreadableTargets) {
  write("ok.dll", "x");
  write("empty.txt", "");
  write("locked.dll", "x");
  fs::inject_fault(fs::FaultOp::Open, gta("locked.dll"), os::win::kSharingViolation, 1);
  write("unread.dll", "x");
  // This file opens and then fails on its first read, so opening alone is not enough to call a
  // target readable.
  fs::inject_fault(fs::FaultOp::Read, gta("unread.dll"), os::win::kAccessDenied, 1);
  const std::vector<std::string> paths = {"ok.dll",    "missing/a.dll", "empty.txt", "../x.dll",
                                          "locked.dll", "unread.dll"};
  // The empty file passes, and the path outside the folder is left out instead of being reported
  // as missing.
  EXPECT_EQ(install::unreadable_targets(GTA, paths),
            (std::vector<std::string>{"missing/a.dll", "locked.dll", "unread.dll"}));
}

TEST_F(ApplyTest, EntryPathsAreTheFetchStepsInOrder) {
  const install::InstallPlan plan = {PlanItem::fetch(entry_for("b/x", "1")), PlanItem::remove("q"),
                                     PlanItem::fetch(entry_for("A\\y", "2"))};
  // Paths come back as written, with no change of separators, case or order.
  EXPECT_EQ(install::entry_paths(plan), (std::vector<std::string>{"b/x", "A\\y"}));
}

TEST_F(ApplyTest, LaunchUpdateStatus) {
  using S = install::LaunchUpdateStatus;
  using Fetched = std::expected<manifest::Manifest, commands::ManifestFetchError>;
  // A rejected manifest passes its own text on to the status.
  auto status = install::launch_update_status(
      Fetched(std::unexpect, commands::Rejected{"manifest rejected"}), GTA, installed);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (S{S::Failed{"manifest rejected"}}));

  status = install::launch_update_status(
      Fetched(std::unexpect, commands::Unreachable{"HTTP 503"}), GTA, installed);
  ASSERT_TRUE(status);
  // An unreachable server gives a message for the player, without the technical cause.
  const auto* offline = std::get_if<S::Offline>(&status->value);
  ASSERT_NE(offline, nullptr);
  EXPECT_NE(offline->text.find("업데이트"), std::string::npos);
  EXPECT_EQ(offline->text.find("HTTP"), std::string::npos);

  manifest::Manifest manifest;
  status = install::launch_update_status(manifest, GTA, installed);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (S{S::UpToDate{}}));

  // The file is neither on disk nor in the record, so the plan has to fetch it.
  manifest.files.push_back(entry_for("samp.dll", "client"));
  status = install::launch_update_status(manifest, GTA, installed);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (S{S::NeedsUpdate{{PlanItem::fetch(manifest.files[0])}}}));

  manifest.files[0].path = "../samp.dll";
  status = install::launch_update_status(manifest, GTA, installed);
  // An unsafe manifest path fails the whole call; it is not turned into one of the status values.
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "unsafe path: ../samp.dll");
}

}  // namespace
}  // namespace ruvo::test
