// The full and quick checks, the adoption and the check before launch on one thread and on
// eight: the same plan, record, list and failure from the same folder.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "hash/hash.h"
#include "install/installed_record.h"
#include "install/plan.h"
#include "install/store.h"
#include "install/verify.h"
#include "plan_fixture.h"

namespace ruvo {
namespace {

using install::Installed;
using install::InstalledFile;
using manifest::Entry;
using manifest::EntryKind;
using test::entry_of;

// A folder of many files, each right, wrong with the same size, of another size or missing,
// listed as plain, code or checked files; some recorded, some recorded and no longer listed.
struct Mixed {
  manifest::Manifest manifest;
  Installed installed;
  std::vector<std::string> fetch_full;       // plain or code/checked files not right
  std::vector<std::string> wrong_checked;    // code and checked entries not right
  std::vector<std::string> adoptable;        // right plain files not yet recorded
  std::uint64_t plain_bytes_present = 0;     // what a full check reads of plain files
};

class ParallelCheckTest : public test::GtaFolderTest {
 protected:
  Mixed make_mixed() {
    Mixed out;
    for (int i = 0; i < 72; ++i) {
      const int state = i % 4;  // 0 right, 1 same size other bytes, 2 other size, 3 missing
      const int kind = (i / 4) % 3;  // 0 plain, 1 code, 2 checked
      const std::string rel = kind == 1 ? fmt::format("RUVO/bin/m{:02}.dll", i)
                                        : fmt::format("models/m{:02}.txd", i);
      const std::string content = fmt::format("{:0>{}}", i, 3'000 + i * 1'201);
      Entry entry = entry_of(rel, content, kind == 2 ? EntryKind::check : EntryKind::file);
      std::string on_disk = content;
      if (state == 1) on_disk.assign(content.size(), '?');
      if (state == 2) on_disk += "+";
      if (state != 3) put(rel, on_disk);
      const bool right = state == 0;
      if (kind == 0 && state != 3) out.plain_bytes_present += on_disk.size();
      if (!right) out.fetch_full.push_back(rel);
      if (!right && kind != 0) out.wrong_checked.push_back(rel);
      if (right && kind == 0) out.adoptable.push_back(rel);
      out.manifest.files.push_back(std::move(entry));
    }
    // Listed twice (a right plain file): adopted once, read twice by a full check.
    out.manifest.files.push_back(out.manifest.files.front());
    out.plain_bytes_present += out.manifest.files.front().size;
    out.installed.manifest_version = 9;
    out.installed.files["models\\gone.txd"] = InstalledFile{1, std::string(64, 'a')};
    out.installed.files["RUVO\\bin\\gone.dll"] = InstalledFile{1, std::string(64, 'b')};
    return out;
  }
};

TEST_F(ParallelCheckTest, PlansAreTheSameOnOneAndEightThreads) {
  const Mixed mixed = make_mixed();
  // Code and checked files are cached after the first plan; plain files never are.
  ASSERT_TRUE(install::plan_update(mixed.manifest, gta, mixed.installed, true, 1).has_value());
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full ? "full" : "quick");
    std::vector<install::InstallPlan> plans;
    std::vector<std::uint64_t> hashed;
    for (const unsigned threads : {1u, 8u}) {
      const std::uint64_t before = hash::hashed_bytes();
      auto plan = install::plan_update(mixed.manifest, gta, mixed.installed, full, threads);
      hashed.push_back(hash::hashed_bytes() - before);
      ASSERT_TRUE(plan.has_value()) << plan.error().text();
      plans.push_back(std::move(*plan));
    }
    EXPECT_EQ(plans[0], plans[1]);
    EXPECT_EQ(hashed[0], hashed[1]);
    std::vector<std::string> fetched;
    std::vector<std::string> removed;
    for (const auto& item : plans[1]) {
      if (const Entry* entry = item.fetched()) fetched.push_back(entry->path);
      if (const std::string* path = item.removed()) removed.push_back(*path);
    }
    if (full) {
      EXPECT_EQ(fetched, mixed.fetch_full);
      EXPECT_EQ(hashed[1], mixed.plain_bytes_present);
    }
    EXPECT_EQ(removed, (std::vector<std::string>{"models\\gone.txd", "RUVO\\bin\\gone.dll"}));
  }
}

TEST_F(ParallelCheckTest, AdoptionAndTheCheckBeforeLaunchAreTheSameOnOneAndEightThreads) {
  const Mixed mixed = make_mixed();
  std::vector<Installed> records;
  std::vector<std::uint32_t> counts;
  for (const unsigned threads : {1u, 8u}) {
    Installed installed = mixed.installed;
    const auto adopted = install::adopt_present_files(mixed.manifest, gta, installed, threads);
    ASSERT_TRUE(adopted.has_value()) << adopted.error().text();
    counts.push_back(*adopted);
    records.push_back(std::move(installed));
  }
  EXPECT_EQ(records[0], records[1]);
  EXPECT_EQ(counts[0], counts[1]);
  EXPECT_EQ(counts[1], mixed.adoptable.size());
  for (const std::string& rel : mixed.adoptable) {
    EXPECT_TRUE(records[1].files.contains(install::record_key(rel))) << rel;
  }

  const auto one = install::verify_files(mixed.manifest, gta, 1);
  const auto eight = install::verify_files(mixed.manifest, gta, 8);
  EXPECT_EQ(one, eight);
  EXPECT_EQ(eight, std::optional(mixed.wrong_checked));
}

TEST_F(ParallelCheckTest, TheFirstFailureInListOrderWinsOnAnyThreadCount) {
  const Mixed mixed = make_mixed();
  // Two plain files that a full check reads, the later one failing differently.
  const std::string first = mixed.manifest.files[12].path;
  const std::string later = mixed.manifest.files[60].path;
  ASSERT_TRUE(first.starts_with("models/") && later.starts_with("models/"));
  os::fs::inject_fault(os::fs::FaultOp::Open, path(install::record_key(later)), os::win::kSharingViolation, -1);
  os::fs::inject_fault(os::fs::FaultOp::Open, path(install::record_key(first)), os::win::kLockViolation, -1);
  for (const unsigned threads : {1u, 8u, 8u, 8u}) {
    SCOPED_TRACE(threads);
    const auto plan = install::plan_update(mixed.manifest, gta, mixed.installed, true, threads);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().code, os::win::kLockViolation);
    Installed installed = mixed.installed;
    const auto adopted = install::adopt_present_files(mixed.manifest, gta, installed, threads);
    ASSERT_FALSE(adopted.has_value());
    EXPECT_EQ(adopted.error().code, os::win::kLockViolation);
    // Everything adoptable before the failure is recorded, nothing after it.
    for (const std::string& rel : mixed.adoptable) {
      const bool before_failure = rel < first;
      EXPECT_EQ(installed.files.contains(install::record_key(rel)), before_failure) << rel;
    }
  }
  os::fs::clear_faults();
}

}  // namespace
}  // namespace ruvo
