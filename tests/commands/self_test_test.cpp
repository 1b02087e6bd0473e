// The self-test's check list and its write probe.
#include "commands/self_test.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/world_fixture.h"

namespace ruvo::test {
namespace {

using commands::SelfTestFacts;

// Facts under which every check passes.
SelfTestFacts passing() {
  // The cfa and gta_protected fields keep their defaults, which the list reports as "off". Each
  // test copies these facts and changes a few, so a new check needs a passing value here.
  SelfTestFacts f;
  f.gta_dir = R"(C:\Games\GTA)";
  f.docs_found = true;
  f.docs_classes = {"onedrive", "non_ascii"};
  f.user_files_exists = true;
  // Sizes are shown in whole megabytes, rounded down: 14,383,616 / 1,048,576 is about 13.7 and
  // prints as 13MB, and 3 MB plus 5 bytes prints as 3MB.
  f.candidates = {{R"(C:\Games\GTA)", gamedir::CandidateSource::Samp, 14'383'616, true},
                  {R"(D:\Old)", gamedir::CandidateSource::Steam, (3u << 20) + 5, false}};
  f.vulkan = "ok";
  // The lowest amount that passes; the 499 case below fails, so the two pin the limit from both
  // sides.
  f.free_mb = 500;
  f.write_probe = {true, "temp file created and deleted in the RUVO folder"};
  f.exe_kind = "1.0_us";
  f.laa = false;
  // A layer value that does no harm: the list is not empty, yet the check still reads "clear".
  f.compat_values = {"~ HIGHDPIAWARE"};
  f.directx_ok = true;
  // Holds either the manifest's version number or an error text; the "refused manifest" case sets
  // the latter.
  f.manifest = 42;
  return f;
}

// "name=ok:detail" per check, in list order.
std::vector<std::string> summary(const nlohmann::json& checks) {
  std::vector<std::string> out;
  for (const auto& c : checks) {
    // Catches an extra member, which the lookups below would miss; a missing one makes at() throw
    // and fails the test.
    EXPECT_EQ(c.size(), 3u) << c;
    out.push_back(c.at("check").get<std::string>() + "=" +
                  (c.at("ok").get<bool>() ? "ok" : "FAIL") + ":" +
                  c.at("detail").get<std::string>());
  }
  return out;
}

// Comparing whole vectors checks names, results, details and order at once, so moving a check in
// the list fails here too.
TEST(SelfTestChecks, AllPassingInTheFixedOrder) {
  EXPECT_EQ(summary(commands::selftest_checks(passing())),
            (std::vector<std::string>{
                "gta_dir=ok:found",
                "docs_folder=ok:class=[onedrive,non_ascii] user_files_exists=true",
                "gta_candidates=ok:Samp:1.0_us:13MB, Steam:other:3MB",
                "controlled_folder_access=ok:off",
                "vulkan=ok:ok",
                "free_space=ok:500MB free",
                "write_probe=ok:temp file created and deleted in the RUVO folder",
                "exe_kind=ok:1.0_us",
                "laa=ok:false",
                "compat=ok:clear",
                "directx=ok:true",
                "manifest_signature=ok:42",
            }));
  // Members in byte order, as the report writes them.
  EXPECT_EQ(commands::selftest_checks(passing())[0].dump(),
            R"({"check":"gta_dir","detail":"found","ok":true})");
}

TEST(SelfTestChecks, EachFailureShowsInItsOwnCheck) {
  struct Case {
    std::string what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(SelfTestFacts&);
    std::string expected;  // the one check that differs from the passing list
  };
  const Case cases[] = {
      {"499 MB", [](SelfTestFacts& f) { f.free_mb = 499; }, "free_space=FAIL:499MB free"},
      {"free space unknown", [](SelfTestFacts& f) { f.free_mb.reset(); },
       "free_space=FAIL:unknown"},
      {"protected folder, on",
       [](SelfTestFacts& f) {
         // Both facts are needed for a failure: "on" without a protected folder still passes, as
         // the test without a GTA folder shows.
         f.cfa = env::CfaState::on;
         f.gta_protected = true;
       },
       "controlled_folder_access=FAIL:on, GTA folder is protected"},
      {"audit", [](SelfTestFacts& f) { f.cfa = env::CfaState::audit; },
       "controlled_folder_access=ok:audit"},
      {"probe failed",
       [](SelfTestFacts& f) {
         f.write_probe = {false, "RUVO folder: create: x"};
       },
       "write_probe=FAIL:RUVO folder: create: x"},
      {"other exe", [](SelfTestFacts& f) { f.exe_kind = "other"; }, "exe_kind=FAIL:other"},
      {"exe unknown", [](SelfTestFacts& f) { f.exe_kind.reset(); }, "exe_kind=FAIL:unknown"},
      {"laa unknown", [](SelfTestFacts& f) { f.laa.reset(); }, "laa=ok:unknown"},
      {"laa set", [](SelfTestFacts& f) { f.laa = true; }, "laa=ok:true"},
      {"harmful layer",
       [](SelfTestFacts& f) { f.compat_values.push_back("~ RUNASADMIN WINXPSP3"); },
       "compat=FAIL:harmful flags"},
      {"no DirectX", [](SelfTestFacts& f) { f.directx_ok = false; }, "directx=FAIL:false"},
      {"DirectX unknown", [](SelfTestFacts& f) { f.directx_ok.reset(); }, "directx=FAIL:false"},
      {"vulkan unknown", [](SelfTestFacts& f) { f.vulkan.reset(); }, "vulkan=ok:unknown"},
      {"no documents",
       [](SelfTestFacts& f) {
         // Three facts change together, but all of them feed the single docs_folder entry, so the
         // case still differs in one place.
         f.docs_found = false;
         f.docs_classes.clear();
         f.user_files_exists = false;
       },
       "docs_folder=FAIL:class=[] user_files_exists=false"},
      {"refused manifest",
       [](SelfTestFacts& f) {
         // The error text becomes the check's detail unchanged, non-ASCII characters included.
         f.manifest = std::unexpected(std::string("서명 형식이 올바르지 않습니다."));
       },
       "manifest_signature=FAIL:서명 형식이 올바르지 않습니다."},
      {"no candidates but a folder", [](SelfTestFacts& f) { f.candidates.clear(); },
       "gta_candidates=ok:none"},
  };
  const std::vector<std::string> good = summary(commands::selftest_checks(passing()));
  for (const Case& c : cases) {
    // A fresh copy for each case, so changes do not add up from one row to the next.
    SelfTestFacts facts = passing();
    c.change(facts);
    const std::vector<std::string> got = summary(commands::selftest_checks(facts));
    // The loop below compares by index, so both lists must have the same length; a dropped check
    // stops the test here.
    ASSERT_EQ(got.size(), good.size()) << c.what;
    std::vector<std::string> differing;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // With 499 MB, for example, only index 5 differs and "free_space=FAIL:499MB free" is
      // collected.
      if (got[i] != good[i]) differing.push_back(got[i]);
    }
    // Comparing with a one-element list fails both when nothing changed and when a second check
    // changed as well.
    EXPECT_EQ(differing, std::vector<std::string>{c.expected}) << c.what;
  }
}

// The facts for free_space, write_probe, exe_kind, laa and compat stay filled in, so it is the
// empty gta_dir alone that shortens the list from twelve to seven.
TEST(SelfTestChecks, WithoutAGtaFolderTheFiveFolderChecksAreLeftOut) {
  SelfTestFacts facts = passing();
  facts.gta_dir.reset();
  facts.cfa = env::CfaState::on;
  facts.gta_protected = true;  // nothing to protect without a folder
  EXPECT_EQ(summary(commands::selftest_checks(facts)),
            (std::vector<std::string>{
                "gta_dir=FAIL:missing",
                "docs_folder=ok:class=[onedrive,non_ascii] user_files_exists=true",
                "gta_candidates=ok:Samp:1.0_us:13MB, Steam:other:3MB",
                "controlled_folder_access=ok:on",
                "vulkan=ok:ok",
                "directx=ok:true",
                "manifest_signature=ok:42",
            }));
  // No candidates is a failure only when there is no GTA folder either; with a folder set, the
  // case table above expects "ok:none".
  facts.candidates.clear();
  EXPECT_EQ(summary(commands::selftest_checks(facts))[2], "gta_candidates=FAIL:none");
}

// These tests touch files and so need a temporary world, while the check list tests above work on
// plain facts.
class SelfTestProbeTest : public WorldTest {};

TEST_F(SelfTestProbeTest, ProbeFileGoesIntoTheProductFolderAndIsGone) {
  struct Case {
    bool product_folder;
    std::string place;
  };
  const Case cases[] = {{true, "RUVO folder"},
                        {false, "GTA folder (RUVO folder does not exist yet)"}};
  for (const Case& c : cases) {
    const std::string gta = c.product_folder ? R"(C:\A)" : R"(C:\B)";
    world.write_file(gta + R"(\gta_sa.exe)", "MZ");
    // In the second case only gta_sa.exe is there, so the probe has to fall back to the GTA folder
    // and say so in its detail.
    if (c.product_folder) std::filesystem::create_directories(world.native(gta + R"(\RUVO)"));
    EXPECT_EQ(commands::selftest_write_probe(gta),
              (commands::ProbeOutcome{true, "temp file created and deleted in the " + c.place}));
    // Nothing is left behind in either folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(world.native(gta))) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".ruvo-selftest-")) << entry.path();
    }
  }
  // A folder that is not there: the create step fails and nothing else is tried.
  const auto missing = commands::selftest_write_probe(R"(C:\Missing)");
  EXPECT_FALSE(missing.ok);
  // The detail names the place, then the step that failed, then the system's error. The place is
  // the GTA folder because no RUVO folder exists under the missing path.
  EXPECT_EQ(missing.detail,
            "GTA folder (RUVO folder does not exist yet): create: The system cannot find the path "
            "specified. (os error 3)");
}

}  // namespace
}  // namespace ruvo::test
