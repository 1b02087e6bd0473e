// The self-test end to end, as the "--selftest PATH" mode runs it: a child process in a
// temporary world with a GTA folder and a loopback file server that publishes a manifest
// signed with a test key.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "guard/guard.h"
#include "main_screen_fixture.h"
#include "os/process.h"

namespace ruvo::test {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* SELFTEST_GTA = R"(C:\Games\GTA San Andreas)";
constexpr std::uint64_t US_EXE_SIZE = 14'383'616;

const std::vector<std::string> ALL_CHECKS = {
    "gta_dir", "docs_folder", "gta_candidates", "controlled_folder_access",
    "vulkan",  "free_space",  "write_probe",    "exe_kind",
    "laa",     "compat",      "directx",        "manifest_signature"};
const std::vector<std::string> CHECKS_WITHOUT_FOLDER = {
    "gta_dir", "docs_folder", "gta_candidates",    "controlled_folder_access",
    "vulkan",  "directx",     "manifest_signature"};

// The first bytes of a 32-bit x86 PE image; the file is made sparse up to its size.
std::string pe32_header() {
  std::string b(4096, '\0');
  b.replace(0, 2, "MZ");
  b[0x3C] = static_cast<char>(0x80);
  b.replace(0x80, 4, std::string("PE\0\0", 4));
  b[0x84] = static_cast<char>(0x4C);
  b[0x85] = static_cast<char>(0x01);
  b[0x80 + 22] = static_cast<char>(0x0F);  // characteristics 0x010F: not Large-Address-Aware
  b[0x80 + 23] = static_cast<char>(0x01);
  return b;
}

struct SelfTestRun {
  std::int64_t exit_code = -1;
  std::optional<std::string> report;  // the file's bytes, none when it was not written
  nlohmann::ordered_json json;        // the report read as JSON (discarded when it is not)
};

class SelfTestRunTest : public MainScreenTest {
 protected:
  void SetUp() override {
    MainScreenTest::SetUp();
    std::filesystem::create_directories(world.native(USER_FILES));
    const std::string body = nlohmann::ordered_json{{"version", 7},
                                                    {"created", "2026-12-01T00:00:00Z"},
                                                    {"min_launcher", "0.0.1"},
                                                    {"files", nlohmann::ordered_json::array()},
                                                    {"remove", nlohmann::ordered_json::array()}}
                                 .dump();
    files.serve("/client/manifest.json", Reply{.body = body});
    files.serve("/client/manifest.json.sig", Reply{.body = key.sign(body)});
    world.set_env("RUVO_TEST_VULKAN_PROBE", program_path("standin_vulkan_probe"));
    // The DirectX 9 runtime library in the system library folder.
    world.write_file(R"(C:\Windows\System32\d3dx9_25.dll)", "MZ");
  }

  void make_us_gta() {
    const std::string exe = world.native(std::string(SELFTEST_GTA) + R"(\gta_sa.exe)");
    stdfs::create_directories(stdfs::path(exe).parent_path());
    const std::string head = pe32_header();
    std::ofstream(exe, std::ios::binary)
        .write(head.data(), static_cast<std::streamsize>(head.size()));
    stdfs::resize_file(exe, US_EXE_SIZE);
    stdfs::create_directories(world.native(std::string(SELFTEST_GTA) + R"(\RUVO)"));
    world.write_file(STATE_JSON, nlohmann::json{{"gta_dir", SELFTEST_GTA}}.dump());
  }

  // Runs the self-test in a child process with the report going to `output` (native path).
  SelfTestRun run(const std::string& output) {
    const std::string program = program_path("selftest_runner");
    auto child =
        os::process::start({program, guard::command_line(program, {output}), "", std::nullopt});
    EXPECT_TRUE(child.has_value()) << child.error().text();
    if (!child) return {};
    auto ended = child->wait(std::chrono::seconds(90));
    EXPECT_TRUE(ended.has_value() && *ended);
    SelfTestRun out;
    out.exit_code = child->exit_code().value_or(-1);
    std::ifstream in(output, std::ios::binary);
    if (in) {
      out.report =
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      out.json = nlohmann::ordered_json::parse(*out.report, nullptr, false);
    }
    return out;
  }
  // Runs the self-test with the report at output_path(), its folder made first.
  SelfTestRun run() {
    stdfs::create_directories(stdfs::path(output_path()).parent_path());
    return run(output_path());
  }

  std::string output_path() const { return world.root() + "/out/report.json"; }
};

std::vector<std::string> names(const nlohmann::ordered_json& checks) {
  std::vector<std::string> out;
  for (const auto& c : checks) out.push_back(c.at("check"));
  return out;
}

std::vector<std::string> keys(const nlohmann::ordered_json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// The form of every written report: pretty-printed with two spaces, keys in byte order, no
// line feed at the end, and each check with its three fields.
void expect_report_form(const SelfTestRun& run) {
  const std::string& text = *run.report;
  EXPECT_EQ(text, run.json.dump(2));
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_EQ(keys(run.json), (std::vector<std::string>{"checks", "compat", "env"}));
  for (const auto& check : run.json["checks"]) {
    EXPECT_EQ(keys(check), (std::vector<std::string>{"check", "detail", "ok"}));
  }
}

TEST_F(SelfTestRunTest, EveryCheckPassesWithAGoodFolderAndASignedManifest) {
  make_us_gta();
  const SelfTestRun result = run();
  ASSERT_TRUE(result.report.has_value());
  expect_report_form(result);
  const std::string& text = *result.report;
  const nlohmann::ordered_json& report = result.json;
  EXPECT_EQ(names(report["checks"]), ALL_CHECKS);
  for (const auto& check : report["checks"]) EXPECT_TRUE(check.at("ok").get<bool>()) << check;
  EXPECT_EQ(result.exit_code, 0) << text;
  const auto detail = [&](std::size_t i) {
    return report["checks"][i]["detail"].get<std::string>();
  };
  EXPECT_EQ(detail(0), "found");
  EXPECT_EQ(detail(6), "temp file created and deleted in the RUVO folder");
  EXPECT_EQ(detail(7), "1.0_us");
  EXPECT_EQ(detail(8), "false");
  EXPECT_EQ(detail(11), "7");
  // The system report in its map form: keys sorted, the same compatibility list on top.
  const std::vector<std::string> env_keys = keys(report["env"]);
  EXPECT_TRUE(std::is_sorted(env_keys.begin(), env_keys.end())) << report["env"];
  EXPECT_EQ(report["env"]["exe_kind"], "1.0_us");
  EXPECT_EQ(report["env"]["exe_size"], US_EXE_SIZE);
  EXPECT_EQ(report["compat"], report["env"]["compat"]);
  // The probe file is gone and the settings were only read.
  for (const auto& entry : stdfs::recursive_directory_iterator(world.native(SELFTEST_GTA))) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".ruvo-selftest-")) << entry.path();
  }
  EXPECT_EQ(state_file(), (nlohmann::json{{"gta_dir", SELFTEST_GTA}}));
}

TEST_F(SelfTestRunTest, NoFolderGivesTheShorterListAndExitCodeOne) {
  const SelfTestRun result = run();
  ASSERT_TRUE(result.report.has_value());
  expect_report_form(result);
  const nlohmann::ordered_json& report = result.json;
  EXPECT_EQ(report["compat"], nlohmann::ordered_json::array());
  EXPECT_EQ(names(report["checks"]), CHECKS_WITHOUT_FOLDER);
  EXPECT_EQ(report["checks"][0],
            (nlohmann::ordered_json{{"check", "gta_dir"}, {"detail", "missing"}, {"ok", false}}));
  EXPECT_EQ(report["checks"][2]["detail"], "none");
  EXPECT_EQ(report["checks"][6]["check"], "manifest_signature");
  EXPECT_EQ(report["checks"][6]["detail"], "7");
  EXPECT_EQ(result.exit_code, 1);
}

TEST_F(SelfTestRunTest, AReportThatCannotBeWrittenEndsWithOne) {
  make_us_gta();
  // The folder of the report does not exist.
  const SelfTestRun result = run(world.root() + "/missing/report.json");
  EXPECT_FALSE(result.report.has_value());
  EXPECT_EQ(result.exit_code, 1);

  // Written where it can be, the same run has the whole list with the folder's checks.
  const SelfTestRun written = run();
  ASSERT_TRUE(written.report.has_value());
  const nlohmann::ordered_json& report = written.json;
  EXPECT_EQ(names(report["checks"]), ALL_CHECKS);
  EXPECT_EQ(report["checks"][0]["detail"], "found");
  EXPECT_EQ(report["checks"][6],
            (nlohmann::ordered_json{{"check", "write_probe"},
                                    {"detail", "temp file created and deleted in the RUVO folder"},
                                    {"ok", true}}));
  for (const auto& entry : stdfs::recursive_directory_iterator(world.native(SELFTEST_GTA))) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".ruvo-selftest-")) << entry.path();
  }
  // The settings are only read.
  EXPECT_EQ(state_file(), (nlohmann::json{{"gta_dir", SELFTEST_GTA}}));
}

}  // namespace
}  // namespace ruvo::test
