// The shared helpers in temporary worlds: the GTA folder guard, the user files folder and
// its once-only log line, protected folders, manifest keys, crash dumps, the write test,
// the launcher-too-old flag and the probe thread.
#include "commands/helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "game/game.h"
#include "manifest/path_set.h"
#include "os/fs.h"
#include "support/world_fixture.h"
#include "util/util.h"

namespace ruvo::commands {
namespace {

using namespace std::chrono_literals;

// Each world test lays out folders, files and environment variables in a temporary world, calls
// the helpers and compares their answers. SetUp fixes the variables that the folder lookups start
// from; facts adds known folders on top of them, and log_text reads back what a lookup logged. The
// tests for the outdated flag and the probe need no world, but they change process-wide state, so
// they set or reset it themselves.
class HelpersTest : public test::WorldTest {
 protected:
  void SetUp() override {
    world.set_env("APPDATA", std::string(R"(C:\Users\A\AppData\Roaming)"));
    world.set_env("XDG_CONFIG_HOME", std::nullopt);
    world.set_env("USERPROFILE", std::string(R"(C:\Users\A)"));
    world.set_env("OneDrive", std::nullopt);
    world.set_env("HOME", std::nullopt);
  }
  // The write test leaves its injected fault in place, so it is cleared here before another test
  // opens files.
  void TearDown() override { os::fs::clear_faults(); }
  // Each call replaces the whole facts.json, so one call must carry all the facts a test needs.
  void facts(std::string_view json) const { std::ofstream(world.root() + "/facts.json", std::ios::binary) << json; }
  // A failed ASSERT_TRUE marks the test as failed but returns only from dir; the calling test goes
  // on.
  void dir(std::string_view path) const { ASSERT_TRUE(os::fs::create_dir_all(path)); }
  // The path follows the APPDATA value set in SetUp; change the two together.
  std::string log_text() const { return world.read_file(R"(C:\Users\A\AppData\Roaming\RUVO Launcher\launcher.log)"); }
};

TEST_F(HelpersTest, GtaDirGuardTakesTheSavedFolderOnlyWhileItHoldsTheGame) {
  world.write_file(R"(C:\Games\Saved\gta_sa.exe)", "exe");
  world.write_file(R"(C:\Games\Registered\gta_sa.exe)", "exe");
  // A folder with the name of the game's program: a guard that asked only whether the path exists
  // would accept it.
  dir(R"(C:\Games\Folder\gta_sa.exe)");
  dir(R"(C:\Games\Empty)");
  struct Case {
    std::optional<std::string> saved;
    std::optional<std::string> registered;  // the SA-MP client's gta_sa_exe value
    std::optional<std::string> expected;
  };
  // A saved folder that holds the game wins over the registered one. Otherwise the registered
  // program's parent is tried by the same rule: C:\Games\Registered\gta_sa.exe gives
  // C:\Games\Registered, while C:\Games\Empty\gta_sa.exe gives nothing because no such file
  // exists.
  const Case cases[] = {
      {R"(C:\Games\Saved)", R"(C:\Games\Registered\gta_sa.exe)", R"(C:\Games\Saved)"},
      {R"(C:\Games\Empty)", R"(C:\Games\Registered\gta_sa.exe)", R"(C:\Games\Registered)"},
      {R"(C:\Games\Empty)", R"(C:\Games\Empty\gta_sa.exe)", std::nullopt},
      {R"(C:\Games\Folder)", std::nullopt, std::nullopt},  // gta_sa.exe is a folder there
      {R"(C:\Games\Folder)", R"(C:\Games\Saved\gta_sa.exe)", R"(C:\Games\Saved)"},
      {std::nullopt, R"(C:\Games\Registered\gta_sa.exe)", R"(C:\Games\Registered)"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // The registry value outlasts a pass of the loop, so a case without one must overwrite what
    // the case before it left.
    if (c.registered) ASSERT_TRUE(game::write_samp_registry_value("gta_sa_exe", *c.registered));
    else (void)game::write_samp_registry_value("gta_sa_exe", "");
    Saved saved;
    saved.gta_dir = c.saved;
    EXPECT_EQ(gta_dir(saved), c.expected) << c.saved.value_or("-") << " / " << c.registered.value_or("-");
  }
  // The guard never writes the settings.
  EXPECT_FALSE(state_path() && os::fs::exists(*state_path()));
}

// The steps build on each other: every lookup sees the folders and variables left by the steps
// above it, so their order matters.
TEST_F(HelpersTest, UserFilesFolderIsFoundAndLoggedOnce) {
  // Without this reset, an earlier test's lookup would have used up the single log line and the
  // count at the end would be 0.
  forget_user_files_logged();  // as a fresh process, whatever ran before in this one
  const std::string profile_docs = R"(C:\Users\A\Documents)";
  const std::string onedrive_docs = R"(C:\Users\A\OneDrive\Documents)";
  world.set_env("OneDrive", std::string(R"(C:\Users\A\OneDrive)"));
  // No Documents folder anywhere: the last guess, the profile's.
  EXPECT_EQ(gta_user_dir(), profile_docs + R"(\GTA San Andreas User Files)");
  // Both Documents folders exist, no user files folder: the first guess, OneDrive's.
  dir(profile_docs);
  dir(onedrive_docs);
  EXPECT_EQ(gta_user_dir(), onedrive_docs + R"(\GTA San Andreas User Files)");
  // Only the profile's user files folder exists: that one.
  dir(profile_docs + R"(\GTA San Andreas User Files)");
  // An existing user files folder outranks an earlier guess that has only its Documents folder, so
  // the profile now beats OneDrive.
  EXPECT_EQ(gta_user_dir(), profile_docs + R"(\GTA San Andreas User Files)");
  EXPECT_EQ(documents_dir(), profile_docs);
  // Without USERPROFILE, HOME is the profile base.
  world.set_env("USERPROFILE", std::nullopt);
  // OneDrive has to go as well: its Documents folder still exists and would be chosen before the
  // one under HOME.
  world.set_env("OneDrive", std::nullopt);
  world.set_env("HOME", std::string(R"(C:\Home)"));
  EXPECT_EQ(gta_user_dir(), R"(C:\Home\Documents\GTA San Andreas User Files)");
  world.set_env("HOME", std::nullopt);
  EXPECT_EQ(gta_user_dir(), std::nullopt);
  // The Documents known folder wins, even when nothing exists there yet.
  facts(R"({"known_folders": {"documents": "C:\\Redirected\\Docs"}})");
  // USERPROFILE, OneDrive and HOME are all unset by now, so this answer can come only from the
  // known folder.
  EXPECT_EQ(gta_user_dir(), R"(C:\Redirected\Docs\GTA San Andreas User Files)");
  EXPECT_EQ(documents_dir(), R"(C:\Redirected\Docs)");

  // Lookups from other threads add nothing: only the first lookup of the process logged.
  std::thread([] { (void)gta_user_dir(); }).join();
  // Seven gta_user_dir calls have run by now, one of them on another thread, and together they may
  // leave only one matching line.
  const std::vector<std::string> lines = util::collect_lines(log_text());
  std::size_t count = 0;
  for (const std::string& line : lines)
    if (line.find(" user files: source=") != std::string::npos) ++count;
  EXPECT_EQ(count, 1u) << log_text();
  // The line describes the first lookup, made before facts.json named a Documents folder; hence
  // source=guess although the latest lookups used the known folder.
  EXPECT_NE(log_text().find(" user files: source=guess class=[]"), std::string::npos) << log_text();
}

TEST_F(HelpersTest, ProtectedFoldersCountOnlyWithTheProtectionOn) {
  // Only Pictures is redirected; Documents and Desktop are still found under USERPROFILE.
  facts(R"({"known_folders": {"pictures": "D:\\Pics"}})");
  struct Case {
    std::string path;
    bool on;
    bool expected;
  };
  // The match ignores case, takes in the protected folder itself as well as what lies below it,
  // and compares whole folder names: DocumentsX is not Documents.
  const Case cases[] = {
      {R"(C:\Users\A\Documents\GTA)", true, true},  {R"(C:\Users\A\Documents\GTA)", false, false},
      {R"(c:\users\a\desktop)", true, true},        {R"(D:\Pics\GTA San Andreas)", true, true},
      {R"(C:\Users\A\DocumentsX\GTA)", true, false}, {R"(C:\Games\GTA)", true, false},
      {R"(C:\Users\A\Downloads\GTA)", true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(in_protected_folder(c.path, c.on), c.expected) << c.path << " " << c.on;
}

TEST_F(HelpersTest, ManifestKeysDigestsAndTheVirtualStoreFilter) {
  manifest::Manifest m;
  // The first and third entries are one file once case and slashes are folded. The later one wins,
  // so models/gta3.img ends with the digest fedcba, in lower case.
  m.files = {{"Models/GTA3.IMG", 1, "ABCDEF", manifest::EntryKind::file},
             {R"(RUVO\bin\a.dll)", 2, "00ff", manifest::EntryKind::file},
             {"models\\gta3.img", 3, "FEDCBA", manifest::EntryKind::file}};
  Slot<std::optional<manifest::Manifest>> slot;
  // A slot with no manifest yet gives an empty map, not an error.
  EXPECT_EQ(ctx_manifest_path_set(slot).value(), foreign::DigestMap{});
  ASSERT_TRUE(slot.set(m));
  EXPECT_EQ(ctx_manifest_path_set(slot).value(),
            (foreign::DigestMap{{"models/gta3.img", "fedcba"}, {"ruvo/bin/a.dll", "00ff"}}));
  // This set keys its paths with backslashes, unlike the digest map above, which uses forward
  // slashes.
  EXPECT_EQ(manifest_path_set(m)->count(R"(models\gta3.img)"), 1u);

  // No set and an empty set differ: samp.saa passes without a set, but an empty set rejects it.
  const std::optional<std::unordered_set<std::string>> none;
  const std::optional<std::unordered_set<std::string>> empty = std::unordered_set<std::string>{};
  const std::optional<std::unordered_set<std::string>> listed = manifest_path_set(m);
  EXPECT_TRUE(virtualstore_file_filter(none, "samp.saa"));
  EXPECT_FALSE(virtualstore_file_filter(empty, "samp.saa"));
  // These two DLLs pass even though the set lists nothing.
  EXPECT_TRUE(virtualstore_file_filter(empty, "samp.dll"));
  EXPECT_TRUE(virtualstore_file_filter(empty, "dinput8.dll"));
  EXPECT_FALSE(virtualstore_file_filter(none, "models/gta3.img"));
  // The path is folded to the set's form before the lookup, so case and slashes don't matter.
  EXPECT_TRUE(virtualstore_file_filter(listed, "Models/GTA3.img"));
  EXPECT_FALSE(virtualstore_file_filter(listed, "samp.saa"));
}

TEST_F(HelpersTest, NewestCrashDumpByLastWriteTime) {
  const std::string logs = R"(C:\Games\GTA\RUVO\logs)";
  EXPECT_EQ(list_crash_dumps(logs), std::nullopt);  // no folder
  const os::fs::FileTime t = os::fs::UNIX_EPOCH_AS_FILETIME;
  struct File {
    const char* name;
    os::fs::FileTime time;
  };
  // The .txt file and crash_5.dmp are newer than the real dumps, so a looser name match would pick
  // one of them. RUVO_CRASH_2.DMP ties with ruvo_crash_3.dmp at t + 30.
  const File files[] = {
      {"ruvo_crash_1.dmp", t + 10}, {"RUVO_CRASH_2.DMP", t + 30}, {"ruvo_crash_3.dmp", t + 30},
      {"ruvo_crash_4.txt", t + 90}, {"crash_5.dmp", t + 90},      {"ruvo_crash_.dmp", t + 20},
  };
  for (const File& f : files) {
    world.write_file(logs + "\\" + f.name, "MDMP");
    // Set after the write, which would otherwise leave its own time on the file.
    ASSERT_TRUE(os::fs::set_last_write(logs + "\\" + f.name, f.time));
  }
  dir(logs + R"(\ruvo_crash_9.dmp)");  // a folder is never a dump
  ASSERT_TRUE(os::fs::set_last_write(logs + R"(\ruvo_crash_9.dmp)", t + 99));
  // Equal times: the one listed later (listing is by name).
  EXPECT_EQ(list_crash_dumps(logs), logs + R"(\ruvo_crash_3.dmp)");
}

TEST_F(HelpersTest, WriteTestLeavesNothingBehindAndLocationClasses) {
  dir(R"(C:\Games\GTA)");
  EXPECT_TRUE(is_folder_writable(R"(C:\Games\GTA)"));
  EXPECT_TRUE(os::fs::read_dir(R"(C:\Games\GTA)")->empty());
  // Must equal the name the helper builds, process id included; otherwise the fault misses it and
  // the folder still counts as writable.
  const std::string probe = R"(C:\Games\GTA\.ruvo_write_test_)" + std::to_string(getpid());
  os::fs::inject_fault(os::fs::FaultOp::Open, probe, 5, -1);
  EXPECT_FALSE(is_folder_writable(R"(C:\Games\GTA)"));
  EXPECT_TRUE(os::fs::read_dir(R"(C:\Games\GTA)")->empty());
  EXPECT_FALSE(is_folder_writable(R"(C:\Missing)"));

  // This path is both non-ASCII and under OneDrive, and non_ascii comes first. The OneDrive
  // variable is unset here, so the next check shows that the class doesn't depend on it.
  EXPECT_EQ(location_class(R"(C:\Users\A\OneDrive\게임\GTA)", false), "non_ascii");
  EXPECT_EQ(location_class(R"(C:\Users\A\OneDrive\GTA)", false), "onedrive");
  EXPECT_EQ(location_class(R"(C:\Program Files (x86)\GTA)", false), "program_files");
  EXPECT_EQ(location_class(R"(C:\Program Files (x86)\GTA)", true), std::nullopt);
  EXPECT_EQ(location_class(R"(C:\Users\A\Desktop\GTA)", true), "user_folder");
  EXPECT_EQ(location_class(R"(C:\Games\GTA)", false), std::nullopt);
}

TEST(LauncherOutdated, RaisedByTheExactWordAndNeverLowered) {
  LAUNCHER_OUTDATED = false;  // process-wide: other tests in this process raise it
  // Neither the upper-case word nor a cut-off one may raise the flag.
  note_launcher_too_old("upload refused: LAUNCHER_TOO_OLD");
  note_launcher_too_old("launcher_too");
  EXPECT_FALSE(LAUNCHER_OUTDATED.load());
  note_launcher_too_old("http 426: {\"error\":\"launcher_too_old\"}");
  EXPECT_TRUE(launcher_outdated());
  note_launcher_too_old("other");
  EXPECT_TRUE(launcher_outdated());
}

// A record as a finished probe leaves it: game facts present.
SystemReport probed_record() {
  SystemReport report;
  // The probe test polls this field to see that the record has arrived, so it must be set.
  report.exe_kind = "1.0_us";
  report.gta_writable = true;
  return report;
}

TEST(ClientProbe, TheThreadStoresItsRecordUnlessTheSlotIsPoisoned) {
  Ctx ctx;
  set_client_probe_body([] { return std::optional<SystemReport>(probed_record()); });
  ASSERT_TRUE(start_client_probe(ctx));
  // Both waiting loops share this deadline; when it passes they stop, and the checks after them
  // fail instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!ctx.client_probe->get()->exe_kind && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ctx.client_probe->get()->gta_writable, true);

  // A poisoned slot is left as it is: the probe's record is dropped.
  Ctx poisoned;
  try {
    // The exception leaves while held still owns the lock, and that is what poisons the slot.
    auto held = poisoned.client_probe->lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  std::atomic<bool> ran{false};
  set_client_probe_body([&] {
    ran = true;
    return std::optional<SystemReport>(probed_record());
  });
  ASSERT_TRUE(start_client_probe(poisoned));
  // The thread holds its clone of the handle until it has ended.
  while (poisoned.client_probe.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ran);
  // get would return the poison error here, so the untouched default record is read past the
  // poison.
  EXPECT_EQ(*poisoned.client_probe->lock_even_if_poisoned(), SystemReport{});
  // The body is process-wide and refers to the local ran, so it must not outlive this test.
  set_client_probe_body(nullptr);
}

}  // namespace
}  // namespace ruvo::commands
