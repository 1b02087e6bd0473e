#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "webview2_cases.h"
#include "env/env.h"
#include "os/registry.h"
#include "support/standin.h"
#include "support/world_fixture.h"
#include "util/util.h"

namespace ruvo::env {
namespace {

using nlohmann::json;
namespace session = os::session;

constexpr std::string_view LOG = R"(C:\Users\p\AppData\Roaming\RUVO Launcher\launcher.log)";

// Repeats whole characters, however many bytes each takes, so the length limits can be tested in
// characters.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class SnapshotTest : public test::WorldTest {
 protected:
  // These defaults give a report with "x64" and a working Vulkan probe. A test that needs
  // something else must override it before calling snapshot, which reads the values at that
  // moment.
  void SetUp() override {
    world.set_env("APPDATA", R"(C:\Users\p\AppData\Roaming)");
    world.set_env("XDG_CONFIG_HOME", std::nullopt);
    world.set_env("PROCESSOR_ARCHITEW6432", "AMD64");
    world.set_env("PROCESSOR_IDENTIFIER", "Intel64 Family 6 Model 158");
    world.set_env("USERNAME", "player");
    world.set_env("RUVO_TEST_VULKAN_PROBE", test::program_path("standin_vulkan_probe"));
    world.set_env("RUVO_PROBE_WORD", "ok");
    test::use_standin_powershell(world);
  }
  std::string log_text() const { return world.read_file(LOG); }
};

TEST_F(SnapshotTest, PowerShellFailingLeavesTheRestOfTheReport) {
  // Exit code 1 makes the PowerShell queries fail while the other facts stay readable. 17179869184
  // bytes divided by 1048576 give the 16384 MB expected below, and 144 DPI against the base of 96
  // gives a scale of 150.
  test::set_facts(world, {{"powershell_exit_code", 1},
                          {"windows_version", {{"major", 10}, {"minor", 0}, {"build", 22631}}},
                          {"locale", "ko-KR"},
                          {"acp", 949},
                          {"total_memory", 17179869184ULL},
                          {"token", {{"elevated", true}, {"integrity_rid", 0x3000}}},
                          {"monitors", json::array({{{"rect", {0, 0, 2560, 1440}}, {"dpi", 144}}})}});
  // The presence of this file in the system folder makes directx_ok true;
  // FailedSystemCallsLeaveTheirMembersAbsent leaves it out and expects false.
  world.write_file(R"(C:\Windows\System32\d3dx9_25.dll)", "MZ");
  SystemReport r;
  // snapshot must fill the report in place and not reset it, or this value would be lost.
  r.exe_kind = "1.0_us";  // the game half stays as it was
  snapshot(r, std::nullopt);

  // The two failed queries end differently: the GPU list is empty, while the antivirus list says
  // "unknown", so it cannot be read as having no antivirus.
  EXPECT_EQ(r.gpus, std::vector<GpuInfo>{});
  EXPECT_EQ(r.av, std::vector<std::string>{"unknown"});
  EXPECT_EQ(r.os_build, "10.0.22631");
  EXPECT_EQ(r.os_arch, "x64");
  EXPECT_EQ(r.locale, "ko-KR");
  EXPECT_EQ(r.acp, 949u);
  EXPECT_EQ(r.ram_mb, 16384u);
  EXPECT_EQ(r.cpu, "Intel64 Family 6 Model 158");
  EXPECT_EQ(r.monitors, (std::vector<MonitorInfo>{{2560, 1440, 150}}));
  EXPECT_EQ(r.elevated, true);
  EXPECT_EQ(r.user_non_ascii, false);
  EXPECT_EQ(r.directx_ok, true);
  EXPECT_EQ(r.vulkan, "ok");
  EXPECT_EQ(r.exe_kind, "1.0_us");
  // No GTA folder: no free space, no compatibility values.
  EXPECT_EQ(r.free_mb, std::nullopt);
  EXPECT_EQ(r.compat, std::vector<CompatEntry>{});
  EXPECT_FALSE(r.to_json_value().contains("free_mb"));
  // The newline belongs to the search, so a code that merely begins with 1 would not match.
  EXPECT_NE(log_text().find("environment PowerShell exit: exit code: 1\n"), std::string::npos) << log_text();
}

TEST_F(SnapshotTest, QueriesAnsweredFillGpusAndAvWithinTheirLimits) {
  // One character more than the limit of 80.
  const std::string korean81 = repeat("가", 81);
  // The text before the bar is the name and the rest the version. A line without a bar is all
  // name, and "31.0 beta" is refused as a version but keeps its name. The empty line still takes
  // the fourth and last place, so "Fifth" is dropped.
  std::string gpu_out = "NVIDIA GeForce RTX 3060|31.0.15.3623\r\nNoBar\r\nWord|31.0 beta\r\n\r\nFifth|1\r\n";
  // Six names for five places: "E" falls away. The byte order mark must go, or it would become
  // part of the first name.
  std::string av_out = "\xEF\xBB\xBF" "Windows Defender\r\n" + korean81 + "\r\nB\r\nC\r\nD\r\nE\r\n";
  test::set_facts(world, {{"powershell_answers", json::array({
                                                     json{{"match", "Win32_VideoController"}, {"stdout", gpu_out}},
                                                     json{{"match", "AntivirusProduct"}, {"stdout", av_out}},
                                                 })}});
  SystemReport r;
  snapshot(r, std::nullopt);
  EXPECT_EQ(r.gpus, (std::vector<GpuInfo>{{"NVIDIA GeForce RTX 3060", "31.0.15.3623"}, {"NoBar", ""}, {"Word", ""}, {"", ""}}));
  EXPECT_EQ(r.av, (std::vector<std::string>{"Windows Defender", repeat("가", 80), "B", "C", "D"}));

  // The scripts as PowerShell received them.
  std::ifstream in(world.root() + "/powershell.log.jsonl");
  std::vector<json> calls;
  for (std::string line; std::getline(in, line);) calls.push_back(json::parse(line));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["argv"], json({"-NoProfile", "-NonInteractive", "-Command",
                                    "[Console]::OutputEncoding=[Text.Encoding]::UTF8; Get-CimInstance Win32_VideoController | "
                                    "ForEach-Object { $_.Name + '|' + $_.DriverVersion }"}));
  EXPECT_EQ(calls[1]["script"],
            "[Console]::OutputEncoding=[Text.Encoding]::UTF8; Get-CimInstance -Namespace root/SecurityCenter2 -ClassName "
            "AntivirusProduct | Select-Object -ExpandProperty displayName");
}

// A query that ends well but prints nothing (no product registered, or Security Center not
// answering) knows no more than a failed one.
TEST_F(SnapshotTest, AnAntivirusQueryThatPrintsNothingIsUnknown) {
  // Output that is only a byte order mark is as empty as no output.
  for (const std::string& out : {std::string(), std::string("\xEF\xBB\xBF")}) {
    test::set_facts(world, {{"powershell_answers", json::array({json{{"match", "AntivirusProduct"}, {"stdout", out}}})}});
    SystemReport r;
    snapshot(r, std::nullopt);
    EXPECT_EQ(r.av, std::vector<std::string>{"unknown"}) << out.size() << " bytes";
  }
}

TEST_F(SnapshotTest, EnvironmentVariablesAndRuntimeFacts) {
  struct Case {
    std::optional<std::string> wow64;
    std::optional<std::string> username;
    std::optional<std::string> cpu;
    std::optional<std::string> arch;
    std::optional<bool> non_ascii;
    std::optional<std::string> cpu_text;
  };
  const std::string long_cpu = repeat("é", 90);
  // An unset PROCESSOR_ARCHITEW6432 gives x86, and its value is matched without regard to case. An
  // unset user name leaves the flag absent, which differs from false. The 90 letters of the long
  // processor text take two bytes each and are cut to 80 letters.
  const std::vector<Case> cases = {
      {std::nullopt, "player", "x", "x86", false, "x"},
      {"amd64", "플레이어", std::nullopt, "x64", true, std::nullopt},
      {"ARM64", std::nullopt, long_cpu, "arm64", std::nullopt, repeat("é", 80)},
  };
  for (const Case& c : cases) {
    // The world lives on through the loop, so each round sets all three variables, and nullopt
    // removes what an earlier round left.
    world.set_env("PROCESSOR_ARCHITEW6432", c.wow64);
    world.set_env("USERNAME", c.username);
    world.set_env("PROCESSOR_IDENTIFIER", c.cpu);
    SystemReport r;
    snapshot(r, std::nullopt);
    EXPECT_EQ(r.os_arch, c.arch);
    EXPECT_EQ(r.user_non_ascii, c.non_ascii);
    EXPECT_EQ(r.cpu, c.cpu_text);
    EXPECT_EQ(r.to_json_value().contains("user_non_ascii"), c.non_ascii.has_value());
  }
}

TEST_F(SnapshotTest, FailedSystemCallsLeaveTheirMembersAbsent) {
  // Each fact fails in its own way: an error status, an empty name, an unreadable size and a null
  // flag. All four must end as an absent member, not as zero, false or an empty text.
  test::set_facts(world, {{"windows_version", {{"status", 0xC0000001u}}},
                          {"locale", ""},
                          {"total_memory", "unreadable"},
                          {"token", {{"elevated", nullptr}}}});
  // A probe answer outside the expected words counts as "unknown".
  world.set_env("RUVO_PROBE_WORD", "maybe");
  SystemReport r;
  snapshot(r, std::nullopt);
  EXPECT_EQ(r.os_build, std::nullopt);
  EXPECT_EQ(r.locale, std::nullopt);
  EXPECT_EQ(r.ram_mb, std::nullopt);
  EXPECT_EQ(r.elevated, std::nullopt);
  EXPECT_EQ(r.directx_ok, false);
  EXPECT_EQ(r.vulkan, "unknown");
  // The code page was not made to fail and is still filled in after the failures around it.
  EXPECT_EQ(r.acp, 949u);
  EXPECT_NE(log_text().find("RtlGetVersion failed: 0xc0000001\n"), std::string::npos) << log_text();
}

TEST_F(SnapshotTest, GtaFolderAddsFreeSpaceAndItsCompatibilityValues) {
  std::vector<std::string> asked;
  // Takes the place of the real lookup and records which program it was asked about. It returns 14
  // entries with values of 92 characters, to go past both limits.
  const CompatReader reader = [&asked](std::string_view exe) {
    asked.emplace_back(exe);
    std::vector<CompatEntry> out;
    for (int i = 0; i < 14; ++i) out.push_back({"hkcu", "gta_sa", "~ " + repeat("가", 90)});
    return out;
  };
  world.write_file(R"(C:\GTA\gta_sa.exe)", "x");
  SystemReport r;
  snapshot(r, R"(C:\GTA)", reader);
  EXPECT_EQ(asked, std::vector<std::string>{R"(C:\GTA\gta_sa.exe)"});
  // Twelve of the 14 entries are kept. A value is cut to 80 characters, here the two of "~ " and
  // 78 more.
  ASSERT_EQ(r.compat.size(), 12u);
  EXPECT_EQ(r.compat[0].value, "~ " + repeat("가", 78));
  EXPECT_TRUE(r.free_mb.has_value());
}

TEST_F(SnapshotTest, WebViewVersionFromTheFirstPlaceWithACleanVersion) {
  // The cases call this function to get a version; a new report each time keeps one case's result
  // out of the next.
  test::check_webview2_version_cases([] {
    SystemReport r;
    snapshot(r, std::nullopt);
    return r.webview2;
  });
}

TEST(MonitorProc, KeepsFourPositiveMonitorsWithTheirScale) {
  using M = session::DisplayMonitor;
  const session::MonitorRect full{0, 0, 1920, 1080};
  std::vector<MonitorInfo> out;
  // Width is right minus left, so -1280 to 0 gives 1280, and 168 / 96 gives 175. A missing DPI
  // counts as 100, but a missing or empty rectangle drops the monitor without using up one of the
  // four places.
  const std::vector<M> monitors = {
      {full, 96},
      {std::nullopt, 96},                      // no rectangle
      {session::MonitorRect{-1280, 0, -1280, 1024}, 96},  // no width
      {session::MonitorRect{-1280, 0, 0, 1024}, 168},
      {full, std::nullopt},                    // DPI query failed
      {full, 120},
      {full, 144},                             // a fifth entry
  };
  // The result is true even for a skipped monitor or a full list; in a Windows monitor callback,
  // false would end the enumeration.
  for (const M& m : monitors) EXPECT_TRUE(monitor_proc(m, out));
  EXPECT_EQ(out, (std::vector<MonitorInfo>{{1920, 1080, 100}, {1280, 1024, 175}, {1920, 1080, 100}, {1920, 1080, 125}}));
}

TEST_F(SnapshotTest, MonitorsFallBackToTheScreen) {
  struct Case {
    json screen;
    std::vector<MonitorInfo> expected;
  };
  // 72 DPI would come to 75 but is raised to 100, the same as with no DPI at all. A screen without
  // width adds no monitor, so the list stays empty.
  const std::vector<Case> cases = {
      {{{"cx", 1366}, {"cy", 768}, {"dpi", 120}}, {{1366, 768, 125}}},
      {{{"cx", 1366}, {"cy", 768}, {"dpi", 72}}, {{1366, 768, 100}}},
      {{{"cx", 1366}, {"cy", 768}}, {{1366, 768, 100}}},  // no device context
      {{{"cx", 0}, {"cy", 768}, {"dpi", 96}}, {}},
  };
  for (const Case& c : cases) {
    // The only monitor has no rectangle, which leaves the list empty and brings the screen size
    // into use.
    test::set_facts(world, {{"monitors", json::array({{{"rect", nullptr}}})}, {"screen", c.screen}});
    SystemReport r;
    snapshot(r, std::nullopt);
    EXPECT_EQ(r.monitors, c.expected) << c.screen.dump();
  }
}

}  // namespace
}  // namespace ruvo::env
