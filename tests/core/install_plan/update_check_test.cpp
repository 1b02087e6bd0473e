// The update check against a loopback file server, the clean-up of leftover partial
// downloads, and the rule that nothing unlisted in the GTA folder is ever touched.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fault/fault.h"
#include "hash/hash.h"
#include "http/http.h"
#include "install/apply.h"
#include "install/installed_record.h"
#include "install/leftover_parts.h"
#include "install/plan.h"
#include "install/store.h"
#include "install/update_check.h"
#include "install/verify.h"
#include "install/workers.h"
#include "plan_fixture.h"
#include "support/http_server.h"
#include "support/signing.h"

namespace ruvo {
namespace {

using install::Installed;
using install::InstalledFile;
using install::PlanItem;
using manifest::Entry;
using manifest::EntryKind;
using test::entry_of;

// Runs the update check, the clean-up of partial downloads and the carrying out of a plan against
// a loopback server, then compares results, log and folder contents. A test usually publishes a
// signed manifest first and then calls check, which loads the record, adopts files already
// present, plans, and finally cleans up; a failure at one step keeps the later ones from running.
// The clean-up tests skip the server and pass a manifest and a record straight in. Manifest paths
// here mostly use forward slashes while record keys use backslashes, so matching the two depends
// on normalised paths.
std::string kind_text(EntryKind kind) {
  switch (kind) {
    case EntryKind::check: return "check";
    case EntryKind::res: return "res";
    case EntryKind::file: break;
  }
  return "file";
}

// Builds the manifest as text, because the signature covers the exact bytes that are served. The
// ordered JSON type keeps the keys in the order written here.
std::string manifest_body(std::uint64_t version, const std::vector<Entry>& files,
                          const std::vector<std::string>& remove) {
  // Made an array explicitly: a default JSON value is null, and an empty file list would then be
  // written as null instead of [].
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Entry& e : files) {
    list.push_back({{"path", e.path}, {"size", e.size}, {"sha256", e.sha256}, {"kind", kind_text(e.kind)}});
  }
  nlohmann::ordered_json body = {{"version", version},
                                 {"created", "2024-01-01T00:00:00Z"},
                                 {"min_launcher", "0.0.1"},
                                 {"files", list},
                                 {"remove", remove}};
  return body.dump();
}

// Derives size and digest from the content, so the entry matches a file written with the same
// text.
InstalledFile recorded_file(std::string_view content) {
  return InstalledFile{content.size(), hash::sha256_hex(content)};
}

// Adds a signing key and a file server to the GTA folder. A test has to publish before it checks,
// unless it wants the server to have no manifest.
class UpdateCheckTest : public test::GtaFolderTest {
 protected:
  // The base set-up comes first, then the trust settings, and both are done before a test body
  // creates a client. Without the certificate or the public key in place, the requests or the
  // signature check would not accept this test's server.
  void SetUp() override {
    GtaFolderTest::SetUp();
    test::trust_test_ca(world);
    world.set_env("RUVO_TEST_MANIFEST_KEYS", key.public_base64());
  }

  // Serialises once and uses the same string for serving and signing; two separate builds could
  // drift apart and break the signature. The version is fixed at 8, so tests can tell it from the
  // version in the record.
  void publish(const std::vector<Entry>& files, const std::vector<std::string>& remove = {}) {
    const std::string body = manifest_body(8, files, remove);
    server.serve("/client/manifest.json", test::Reply{.body = body});
    server.serve("/client/manifest.json.sig", test::Reply{.body = key.sign(body)});
  }

  std::expected<commands::UpdatePrepared, std::string> check(bool full) {
    const auto client = http::files_client(server.base_url());
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(client.has_value());
    return commands::prepare_update_with(*client, gta, full);
  }

  // Member initialisers run before SetUp, so the key exists by the time its public half goes into
  // the environment. The key belongs to one test object and is not shared between tests.
  test::SigningKey key = test::make_signing_key();
  test::HttpServer server;
};

TEST_F(UpdateCheckTest, QuickCheckAdoptsPlansAndCleansUp) {
  const std::string right = "right plain content";
  // Present with the right content but absent from the record, which makes it a candidate for
  // adoption.
  put("models\\present.txd", right);
  put("RUVO\\anim\\gone.ifp.ruvo-part", "12345");
  Installed installed;
  installed.manifest_version = 4;
  // Listed in the record, but not in the manifest published below, so the plan has to remove it.
  // The file itself need not exist for that.
  installed.files["RUVO\\old.dll"] = recorded_file("old");
  ASSERT_TRUE(install::save_installed(installed, gta).has_value());
  const std::vector<Entry> files = {entry_of("models/present.txd", right),
                                    entry_of("models/missing.txd", "missing")};
  publish(files);

  const auto got = check(false);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->manifest.version, 8u);
  EXPECT_EQ(got->manifest.files, files);
  // The adopted file is absent from the plan. What remains is one download followed by one
  // removal, and the order is part of the comparison.
  EXPECT_EQ(got->plan, (install::InstallPlan{PlanItem::fetch(files[1]), PlanItem::remove("RUVO\\old.dll")}));

  // The present file was adopted and saved; the record's own version is untouched.
  const auto saved = install::load_installed(gta);
  ASSERT_TRUE(saved.has_value());
  // Stays at 4 although the manifest says 8: checking installs nothing, so the record must not
  // claim the new version yet.
  EXPECT_EQ(saved->manifest_version, 4u);
  EXPECT_EQ(saved->files.at("models\\present.txd"), recorded_file(right));
  // The entry remains until the removal is really carried out; the check has only planned it.
  EXPECT_TRUE(saved->files.contains("RUVO\\old.dll"));

  EXPECT_FALSE(present("RUVO\\anim\\gone.ifp.ruvo-part"));
  const std::string log = log_text();
  // The quick check reports no hashed bytes even though a file was adopted. The full check below
  // reports the file's whole size.
  EXPECT_NE(log.find("[check] hashed 0 bytes (full=false)"), std::string::npos) << log;
  // The log gives the path in lower case and relative to the GTA folder. The 5 bytes are the
  // content "12345" written above.
  EXPECT_NE(log.find("[cleanup] removed ruvo\\anim\\gone.ifp.ruvo-part (5 bytes freed): target is no longer in the manifest"),
            std::string::npos) << log;
  EXPECT_NE(log.find("[cleanup] 1 leftover .ruvo-part file(s), 5 bytes freed"), std::string::npos) << log;
}

// With full set, the content on disk is hashed and compared, so a correct file needs no record to
// stay out of the plan.
TEST_F(UpdateCheckTest, FullCheckNeitherAdoptsNorSaves) {
  const std::string right = "right plain content";
  put("models\\present.txd", right);
  publish({entry_of("models/present.txd", right)});
  const auto got = check(true);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_TRUE(got->plan.empty());
  // The folder began without a record, so its absence afterwards shows that nothing was saved.
  EXPECT_FALSE(present("RUVO\\installed.json"));
  // The count is the size of the one listed file, 19 bytes here.
  EXPECT_NE(log_text().find(fmt::format("[check] hashed {} bytes (full=true)", right.size())), std::string::npos);
}

TEST_F(UpdateCheckTest, FailuresStopAtTheirStepWithTheirText) {
  // No manifest on the server: the fetch's own message, whatever kind of failure it was.
  {
    const auto got = check(false);
    ASSERT_FALSE(got.has_value());
    // The expected text is put together from the same message function as the real one, so
    // rewording the 404 text does not break this test.
    EXPECT_EQ(got.error(), "업데이트 목록을 받지 못했습니다. " +
                               fault::kind_message(fault::http(404), ""));
  }
  // A broken installed.json.
  publish({entry_of("a.txt", "a")});
  // Valid JSON but an array instead of an object, so loading fails on the shape.
  put("RUVO\\installed.json", "[]");
  {
    const auto got = check(false);
    ASSERT_FALSE(got.has_value());
    // The check passes on the text of the load error unchanged.
    EXPECT_EQ(got.error(), install::load_installed(gta).error().text());
    EXPECT_EQ(get("RUVO\\installed.json"), "[]");
  }
  // A planning failure after adoption: the adoption stays saved, the clean-up never runs.
  ASSERT_TRUE(os::fs::remove_file(path("RUVO\\installed.json")).has_value());
  ASSERT_TRUE(os::fs::create_dir_all("C:\\Outside").has_value());
  ASSERT_TRUE(os::fs::create_symlink("C:\\Outside", path("models")).has_value());
  put("a.txt", "a");
  put("RUVO\\anim\\stale.ifp.ruvo-part", "x");
  // a.txt is present and correct, so it is adopted. models/gta3.img leads through the link, so
  // planning fails after that adoption.
  publish({entry_of("a.txt", "a"), entry_of("models/gta3.img", "img")});
  {
    const auto got = check(false);
    ASSERT_FALSE(got.has_value());
    // Names the link, models, and not the file behind it, because the link is what the player has
    // to delete.
    EXPECT_EQ(got.error(),
              "GTA 폴더 안에 링크(심볼릭 링크나 정션)가 있어 멈췄습니다 (models). 그 링크를 지운 "
              "뒤 다시 시도하세요.");
    EXPECT_TRUE(install::load_installed(gta)->files.contains("a.txt"));
    // This part has no listed target and would be deleted if the clean-up ran, so its survival
    // shows that the check stopped earlier.
    EXPECT_TRUE(present("RUVO\\anim\\stale.ifp.ruvo-part"));
  }
}

TEST_F(UpdateCheckTest, ALinkInTheWayIsNamed) {
  publish({entry_of("a.txt", "a"), entry_of("RUVO/bin/a.dll", "dll")});
  ASSERT_TRUE(os::fs::create_dir_all("C:\\Outside\\bin").has_value());
  // A valid empty record, so in the first two cases the link is the cause of the failure and not
  // the content behind it.
  world.write_file("C:\\Outside\\installed.json", R"({"manifest_version":0,"files":{}})");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"RUVO", "C:\\Outside"},
      {"RUVO\\installed.json", "C:\\Outside\\installed.json"},
      {"RUVO\\bin", "C:\\Outside\\bin"},
  };
  for (const auto& [link, target] : cases) {
    SCOPED_TRACE(link);
    // For RUVO the parent is the GTA folder, which exists already. The other two cases need RUVO
    // as a real folder, and it can be created because the first link is gone by then.
    ASSERT_TRUE(os::fs::create_dir_all(os::fs::parent(path(link))).has_value());
    ASSERT_TRUE(os::fs::create_symlink(target, path(link)).has_value());
    const auto got = check(false);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(),
              fmt::format("GTA 폴더 안에 링크(심볼릭 링크나 정션)가 있어 멈췄습니다 ({}). "
                          "그 링크를 지운 뒤 다시 시도하세요.",
                          link));
    // Takes the link away again so that the next case meets only its own.
    ASSERT_TRUE(os::fs::remove_file(path(link)).has_value());
  }
}

// Needs just the folder; the clean-up is called directly, without a server or a key.
class LeftoverPartsTest : public test::GtaFolderTest {};

TEST_F(LeftoverPartsTest, NoProductFolderOrALinkedOneScansNothing) {
  manifest::Manifest manifest;
  // A missing product folder is an ordinary state and gives the empty result.
  EXPECT_EQ(install::clean_stale_parts(manifest, gta, Installed{}), install::CleanupResult{});

  ASSERT_TRUE(os::fs::create_dir_all("C:\\Outside\\anim").has_value());
  world.write_file("C:\\Outside\\anim\\x.dff.ruvo-part", "part");
  ASSERT_TRUE(os::fs::create_symlink("C:\\Outside", path("RUVO")).has_value());
  // The part behind the link has no listed target and would qualify for deletion, so the empty
  // result shows that the linked folder was not entered.
  EXPECT_EQ(install::clean_stale_parts(manifest, gta, Installed{}), install::CleanupResult{});
  EXPECT_EQ(world.read_file("C:\\Outside\\anim\\x.dff.ruvo-part"), "part");
  // When nothing was removed, not even the summary line is logged.
  EXPECT_EQ(log_text().find("[cleanup]"), std::string::npos);
}

// A part is deleted in two cases: its target is not in the manifest, or its target is complete,
// meaning that the size on disk is the listed one and the record holds the listed digest. If there
// is any doubt it stays, because the download could still be continued from it.
TEST_F(LeftoverPartsTest, OnlyPartsThatCanNeverBeResumedGo) {
  const std::string full = "complete target";
  manifest::Manifest manifest;
  manifest.files = {
      entry_of("RUVO/anim/x.dff", "x target"),
      entry_of("RUVO/data/complete.dat", full),
      entry_of("RUVO/data/unrecorded.dat", full),
      entry_of("RUVO/data/resized.dat", full),
      entry_of("RUVO/data/wrongsum.dat", full),
  };
  Installed installed;
  installed.files["RUVO\\data\\complete.dat"] = recorded_file(full);
  installed.files["RUVO\\data\\resized.dat"] = recorded_file(full);
  // The size is right and the digest is not, so the record alone must keep this target from
  // counting as complete.
  installed.files["RUVO\\data\\wrongsum.dat"] = InstalledFile{full.size(), std::string(64, 'f')};

  ASSERT_TRUE(os::fs::create_dir_all("C:\\Outside\\deep").has_value());
  world.write_file("C:\\Outside\\file.ruvo-part", "outside part");
  world.write_file("C:\\Outside\\deep\\y.ruvo-part", "outside part");

  // One file to create and whether the clean-up is expected to delete it.
  struct Item {
    std::string rel;
    std::string bytes;
    bool deleted;
  };
  // The letters a to f below data make six levels, which is still scanned; adding g makes seven
  // and is too deep. X.DFF.RUVO-PART shows that suffix and target are matched without regard to
  // case.
  const std::vector<Item> items = {
      {"RUVO\\anim\\y.dff.ruvo-part", "aa", true},                 // target not listed
      {"RUVO\\anim\\X.DFF.RUVO-PART", "bbb", false},               // target ruvo\anim\x.dff is listed
      {"RUVO\\anim\\.ruvo-part", "c", false},                      // only the suffix
      {"RUVO\\data\\complete.dat.ruvo-part", "dddd", true},        // target complete and recorded
      {"RUVO\\data\\unrecorded.dat.ruvo-part", "e", false},        // right size, no record
      {"RUVO\\data\\resized.dat.ruvo-part", "f", false},           // size on disk differs
      {"RUVO\\data\\wrongsum.dat.ruvo-part", "g", false},          // record has another digest
      {"RUVO\\data\\a\\b\\c\\d\\e\\f\\x.ruvo-part", "hhhhh", true},   // six levels down
      {"RUVO\\data\\a\\b\\c\\d\\e\\f\\g\\x.ruvo-part", "i", false},   // seven: not scanned
      {"RUVO\\packs\\y.ruvo-part\\inner.ruvo-part", "jj", true},   // inside a folder with the suffix
      {"RUVO\\stray.ruvo-part", "k", false},                       // not in a scanned folder
      {"RUVO\\models\\m.ruvo-part", "l", false},
      {"samp.dll.ruvo-part", "m", false},
      {"RUVO\\bin\\keep.dll", "n", false},                         // not a part file
  };
  // Also creates the folder y.ruvo-part, as the parent of inner.ruvo-part.
  for (const Item& item : items) put(item.rel, item.bytes);
  put("RUVO\\data\\complete.dat", full);
  put("RUVO\\data\\unrecorded.dat", full);
  // One byte longer than listed while the record still matches the manifest, so the size on disk
  // has to be looked at as well.
  put("RUVO\\data\\resized.dat", full + "+");
  put("RUVO\\data\\wrongsum.dat", full);
  // Links are never followed nor deleted, whatever their names.
  ASSERT_TRUE(os::fs::create_dir_all(path("RUVO\\gfx")).has_value());
  // Three kinds of link: to a file with the suffix, to a folder holding a part, and one directly
  // under RUVO. Following any of them would reach parts without a listed target.
  ASSERT_TRUE(os::fs::create_symlink("C:\\Outside\\file.ruvo-part", path("RUVO\\gfx\\link.ruvo-part")).has_value());
  ASSERT_TRUE(os::fs::create_symlink("C:\\Outside\\deep", path("RUVO\\gfx\\deep")).has_value());
  ASSERT_TRUE(os::fs::create_symlink("C:\\Outside", path("RUVO\\audio")).has_value());

  const install::CleanupResult got = install::clean_stale_parts(manifest, gta, installed);
  // The four are y.dff, complete.dat, the one six levels down and the inner one under packs.
  EXPECT_EQ(got.count, 4u);
  // Summed in that order: 2 + 4 + 5 + 2 = 13 bytes.
  EXPECT_EQ(got.bytes, 2u + 4u + 5u + 2u);
  for (const Item& item : items) EXPECT_EQ(present(item.rel), !item.deleted) << item.rel;
  // Only files are deleted; a folder whose name ends in the suffix stays even after its content is
  // gone.
  EXPECT_TRUE(os::fs::is_dir(path("RUVO\\packs\\y.ruvo-part")));
  EXPECT_TRUE(present("RUVO\\gfx\\link.ruvo-part"));
  EXPECT_EQ(world.read_file("C:\\Outside\\file.ruvo-part"), "outside part");
  EXPECT_EQ(world.read_file("C:\\Outside\\deep\\y.ruvo-part"), "outside part");
  EXPECT_EQ(get("RUVO\\data\\complete.dat"), full);

  const std::string log = log_text();
  EXPECT_NE(log.find("[cleanup] removed ruvo\\anim\\y.dff.ruvo-part (2 bytes freed): target is no longer in the manifest"),
            std::string::npos) << log;
  EXPECT_NE(log.find("[cleanup] removed ruvo\\data\\complete.dat.ruvo-part (4 bytes freed): target file is complete"),
            std::string::npos) << log;
}

TEST_F(LeftoverPartsTest, AFailedDeletionIsNotCounted) {
  put("RUVO\\anim\\a.ruvo-part", "aaa");
  put("RUVO\\anim\\b.ruvo-part", "bb");
  // Both parts lack a listed target, but deleting the first one fails as if another program had it
  // open.
  os::fs::inject_fault(os::fs::FaultOp::Remove, path("RUVO\\anim\\a.ruvo-part"), os::win::kSharingViolation, -1);
  const auto got = install::clean_stale_parts(manifest::Manifest{}, gta, Installed{});
  os::fs::clear_faults();
  // One file and 2 bytes, which is b alone: the failure neither ends the scan nor adds to the
  // totals.
  EXPECT_EQ(got, (install::CleanupResult{1, 2}));
  EXPECT_TRUE(present("RUVO\\anim\\a.ruvo-part"));
  // The log reports removals that happened, so the part that stayed is not named.
  EXPECT_EQ(log_text().find("a.ruvo-part"), std::string::npos);
}

TEST(LeftoverPartHelpers, ScanRootsAndManifestIndex) {
  std::vector<install::PartScanItem> items;
  const std::vector<std::string_view> names = {"anim", "bin"};
  install::part_path_items("C:\\GTA", names, items);
  // Each root carries the real path for disk access and a lower-case relative one, the form that
  // also appears in the log lines.
  EXPECT_EQ(items, (std::vector<install::PartScanItem>{{"C:\\GTA\\RUVO\\anim", "ruvo\\anim", 0},
                                                       {"C:\\GTA\\RUVO\\bin", "ruvo\\bin", 0}}));
  const std::vector<Entry> entries = {entry_of("RUVO/Bin/A.dll", "a"), entry_of("x", "b")};
  // The pairs point into "entries" and hold no copies, so that vector must outlive them and must
  // not be resized while they are in use.
  std::vector<std::pair<std::string, const Entry*>> keyed;
  install::entry_keys(entries, keyed);
  ASSERT_EQ(keyed.size(), 2u);
  // Lower case and backslashes: RUVO/Bin/A.dll becomes ruvo\bin\a.dll, so a path found on disk can
  // be looked up whatever its spelling.
  EXPECT_EQ(keyed[0].first, "ruvo\\bin\\a.dll");
  EXPECT_EQ(keyed[0].second, &entries[0]);
  EXPECT_EQ(keyed[1].first, "x");
}

// The GTA folder holds the player's own files and a link to a folder outside it. Whatever
// the check, the plan and the clean-up do, none of it changes; the only removals a plan
// holds are of files the record lists.
TEST_F(UpdateCheckTest, UnlistedFilesAndLinkedFoldersSurviveEveryPlan) {
  ASSERT_TRUE(os::fs::create_dir_all("C:\\Outside\\mods").has_value());
  world.write_file("C:\\Outside\\mods\\precious.asi", "outside");
  world.write_file("C:\\Outside\\mods\\part.ruvo-part", "outside part");
  // Some of these lie in folders the client also uses, such as RUVO\bin and RUVO\data, where being
  // inside the product folder could be mistaken for belonging to it.
  const std::vector<std::pair<std::string, std::string>> own = {
      {"gta_sa.exe", "game"},          {"models\\gta3.img", "img"},   {"cleo\\mod.cs", "cleo"},
      {"old.asi", "asi"},              {"RUVO\\notes.txt", "notes"},  {"RUVO\\bin\\mine.dll", "mine"},
      {"RUVO\\data\\mine.dat", "dat"}, {"RUVO\\packs\\mine.pak", "pak"},
      {"samp.dll.bak", "backup"},
  };
  for (const auto& [rel, bytes] : own) put(rel, bytes);
  ASSERT_TRUE(os::fs::create_symlink("C:\\Outside\\mods", path("modloader")).has_value());
  // The clean-up scans RUVO\anim when it is a real folder, and part.ruvo-part lies behind this
  // link without a listed target.
  ASSERT_TRUE(os::fs::create_symlink("C:\\Outside\\mods", path("RUVO\\anim")).has_value());

  const std::string dll = "client library";
  const std::vector<Entry> files = {entry_of("samp.dll", dll), entry_of("RUVO/bin/client.dll", dll),
                                    entry_of("RUVO/data/new.dat", "new")};
  // The remove list names the player's files too; the record lists one path through the link.
  const std::vector<std::string> remove = {"old.asi", "cleo/mod.cs", "RUVO/notes.txt", "modloader/precious.asi"};
  Installed installed;
  installed.files["RUVO\\bin\\client.dll"] = recorded_file(dll);
  // The one path that is in both the record and the remove list, so it may be planned for removal
  // even though it leads through a link. The refusal comes only when the plan is carried out.
  installed.files["modloader\\precious.asi"] = recorded_file("outside");
  ASSERT_TRUE(install::save_installed(installed, gta).has_value());

  // The snapshots read the real directories behind the simulated paths, so they do not rely on the
  // file functions being tested.
  const auto gta_native = world.native(gta);
  const auto outside_native = world.native("C:\\Outside");
  auto before = test::snapshot_tree(gta_native);
  // The check may rewrite the record when it runs, so it is left out of the comparison on both
  // sides.
  before.erase("RUVO/installed.json");
  const auto outside_before = test::snapshot_tree(outside_native);

  publish(files, remove);
  for (const bool full : {false, true}) {
    manifest::Manifest manifest;
    manifest.files = files;
    manifest.remove = remove;
    std::vector<install::InstallPlan> plans;
    // Planned twice, once directly and once through the published manifest, so the rule is checked
    // for both routes.
    const auto direct = install::plan_update(manifest, gta, installed, full);
    ASSERT_TRUE(direct.has_value()) << direct.error().text();
    plans.push_back(*direct);
    const auto checked = check(full);
    ASSERT_TRUE(checked.has_value()) << checked.error();
    plans.push_back(checked->plan);
    for (const install::InstallPlan& plan : plans) {
      std::vector<std::string> removed;
      for (const PlanItem& item : plan) {
        if (const std::string* path = item.removed()) {
          // The plan spells the path with a forward slash and the record with a backslash; the
          // lookup has to treat them as the same file.
          EXPECT_TRUE(install::in_installed_map(installed, *path)) << *path;
          removed.push_back(*path);
        }
      }
      // The other three names in the remove list are not in the record, so the manifest alone
      // cannot have them deleted.
      EXPECT_EQ(removed, std::vector<std::string>{"modloader/precious.asi"});
    }
    // Adoption changes the record it is given, so it gets a copy and the second round starts from
    // the same record as the first.
    Installed adopted = installed;
    ASSERT_TRUE(install::adopt_present_files(manifest, gta, adopted).has_value());
    (void)install::remaining_bytes(*install::plan_update(manifest, gta, installed, full), gta);
    (void)install::clean_stale_parts(manifest, gta, installed);
    (void)install::verify_files(manifest, gta);
  }

  auto after = test::snapshot_tree(gta_native);
  after.erase("RUVO/installed.json");
  // Comparing whole snapshots also catches files that were added, not just changed or deleted
  // ones.
  EXPECT_EQ(after, before);
  EXPECT_EQ(test::snapshot_tree(outside_native), outside_before);

  // Carrying the plan out adds the listed files and refuses the removal through the link.
  for (const Entry& e : files) server.serve_file("/client/" + e.path, e.path == "RUVO/data/new.dat" ? "new" : dll);
  const auto client = http::files_client(server.base_url());
  ASSERT_TRUE(client.has_value());
  manifest::Manifest manifest;
  manifest.files = files;
  manifest.remove = remove;
  const auto plan = install::plan_update(manifest, gta, installed, false);
  ASSERT_TRUE(plan.has_value());
  // A copy, because applying the plan works on the record passed to it.
  Installed applied = installed;
  const auto result = install::apply_plan(*plan, gta, *client, applied, [](const install::ProgressEvent&) {});
  ASSERT_FALSE(result.has_value());
  // The error names modloader, the first component of the path and the link itself, so the file
  // behind it was not reached.
  EXPECT_EQ(result.error(), (install::InstallError{install::InstallError::Io{
                                "refusing symlink or junction: " + path("modloader")}}));
  after = test::snapshot_tree(gta_native);
  // Only the earlier paths are compared, since the downloads are expected additions.
  for (const auto& [rel, content] : before) EXPECT_EQ(after[rel], content) << rel;
  // The downloads finished before the removal was refused, and the failure does not undo them.
  EXPECT_EQ(after["samp.dll"], dll);
  EXPECT_EQ(after["RUVO/data/new.dat"], "new");
  EXPECT_EQ(test::snapshot_tree(outside_native), outside_before);
}

}  // namespace
}  // namespace ruvo
