// Performance mode and the DirectX setup through the dispatcher, against a loopback file
// server, the stand-in Vulkan probe and the stand-in PowerShell.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "hash/hash.h"
#include "repair_fixture.h"
#include "support/http_server.h"

namespace ruvo::test {
namespace {

using nlohmann::json;
namespace fs = os::fs;

constexpr std::string_view DIRECTX_GTA = R"(C:\Games\GTA)";
// The library is served at exactly this path, and downloads() counts the requests for it.
constexpr std::string_view DLL_URL_PATH = "/client/optional/dxvk/3.1.1/d3d9.dll";

class PerfMode : public RepairWorld {
 protected:
  void SetUp() override {
    RepairWorld::SetUp();
    trust_test_ca(world);
    use_gta(std::string(DIRECTX_GTA));
    server.serve_file(std::string(DLL_URL_PATH), dll);
    world.set_env("RUVO_TEST_FILES_BASE", server.base_url());
    world.set_env("RUVO_TEST_DXVK_SHA256", hash::sha256_hex(dll));
    world.set_env("RUVO_TEST_VULKAN_PROBE", program_path("standin_vulkan_probe"));
    world.set_env("RUVO_PROBE_WORD", std::string("ok"));
    std::filesystem::create_directories(world.native(R"(C:\Users\gamer\AppData\Local\Temp)"));
    // The start values differ from the 0 and false that a successful switch writes, so a reset can
    // be told from a state left alone.
    set_perf(3, true);
  }
  void set_perf(std::uint32_t streak, bool reverted) {
    // The state is loaded, changed and saved whole, so the other saved fields, the name for
    // instance, keep their values.
    commands::Saved saved = commands::load_state();
    saved.perf_streak = streak;
    saved.perf_reverted = reverted;
    ASSERT_TRUE(commands::save_state(saved));
  }
  std::pair<std::uint32_t, bool> perf() {
    const commands::Saved saved = commands::load_state();
    return {saved.perf_streak, saved.perf_reverted};
  }
  std::size_t downloads() {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const Logged& r : server.requests()) n += r.path == DLL_URL_PATH;
    return n;
  }
  std::string path(std::string_view name) const {
    return std::string(DIRECTX_GTA) + "\\" + std::string(name);
  }

  // The content has 3 + 5000 + 15 + 100 = 5118 bytes. As a member with an initializer it exists
  // before SetUp serves it and takes its digest.
  const std::string dll = "MZ\x90" + std::string(5000, 'x') + "dxvk-d3d9 build" + std::string(100, 'y');
  HttpServer server;
};

TEST_F(PerfMode, OnAndOffWithTheLaunchersLibrary) {
  EXPECT_EQ(call("set_dxvk", {{"on", true}}), ok(json_text("성능 모드를 켰습니다. 게임이 검게 나오거나 튕기면 다시 꺼 주세요.")));
  EXPECT_EQ(world.read_file(path("d3d9.dll")), dll);
  EXPECT_FALSE(exists(path("d3d9.dll.ruvo_tmp")));
  // Switching on has reset the 3 and true from SetUp.
  EXPECT_EQ(perf(), std::make_pair(0u, false));
  EXPECT_NE(log_text().find("performance mode: vulkan probe = ok"), std::string::npos);

  // Fresh values show that asking for a mode that is already on changes neither of them.
  set_perf(2, true);
  EXPECT_EQ(call("set_dxvk", {{"on", true}}), ok(json_text("성능 모드가 이미 켜져 있습니다.")));
  // The count is still that of the first switch: the second found the library in place and fetched
  // nothing.
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(perf(), std::make_pair(2u, true));

  EXPECT_EQ(call("set_dxvk", {{"on", false}}), ok(json_text("성능 모드를 껐습니다.")));
  EXPECT_FALSE(exists(path("d3d9.dll")));
  EXPECT_EQ(perf(), std::make_pair(0u, false));
  EXPECT_EQ(call("set_dxvk", {{"on", false}}), ok(json_text("성능 모드가 이미 꺼져 있습니다.")));
}

TEST_F(PerfMode, AForeignLibraryIsNeverTouched) {
  world.write_file(path("d3d9.dll"), "ENB series graphics");
  EXPECT_EQ(call("set_dxvk", {{"on", true}}),
            err("GTA 폴더에 다른 d3d9.dll (ENB, ReShade 같은 그래픽 모드) 이 있어 켤 수 없습니다."));
  // A refused switch leaves the saved pair alone, unlike the switch off below, which resets it
  // even though there is nothing of the launcher's to remove.
  EXPECT_EQ(perf(), std::make_pair(3u, true));
  // With a foreign library in the folder the mode counts as off, so this is a success that must
  // not delete the file.
  EXPECT_EQ(call("set_dxvk", {{"on", false}}), ok(json_text("성능 모드가 이미 꺼져 있습니다.")));
  EXPECT_EQ(world.read_file(path("d3d9.dll")), "ENB series graphics");
  EXPECT_EQ(perf(), std::make_pair(0u, false));
  EXPECT_EQ(downloads(), 0u);
}

TEST_F(PerfMode, DownloadsAreCheckedBeforeAnythingIsWritten) {
  // Only a probe that found a device lets the download start.
  const std::string unsupported =
      "이 PC 의 그래픽카드(또는 드라이버)는 성능 모드를 지원하지 않습니다. "
      "그래픽 드라이버를 업데이트한 뒤 다시 시도하세요.";
  const std::string unknown =
      "그래픽카드가 성능 모드를 지원하는지 확인하지 못했습니다. 잠시 뒤 다시 해 주세요.";
  const std::string probe = program_path("standin_vulkan_probe");
  // Nothing exists at this path, so starting the probe itself fails.
  const std::string absent = world.root() + "/no_such_probe";
  struct Case {
    std::string program, word, answer, logged;
  };
  // The words no_device and missing are a definite no and send the player to the graphics driver.
  // A word the launcher does not know and a probe that cannot start prove nothing about the
  // hardware, so both are logged as unknown and ask for another try.
  const std::vector<Case> cases = {
      {probe, "no_device", unsupported, "no_device"},
      {probe, "missing", unsupported, "missing"},
      {probe, "garbled", unknown, "unknown"},
      {absent, "ok", unknown, "unknown"},  // the probe could not start
  };
  for (const Case& c : cases) {
    world.set_env("RUVO_TEST_VULKAN_PROBE", c.program);
    world.set_env("RUVO_PROBE_WORD", c.word);
    EXPECT_EQ(call("set_dxvk", {{"on", true}}), err(c.answer)) << c.program << " " << c.word;
    EXPECT_NE(log_text().find("performance mode: vulkan probe = " + c.logged), std::string::npos)
        << c.word;
  }
  EXPECT_EQ(downloads(), 0u);
  // Four refusals in a row have not touched the saved pair.
  EXPECT_EQ(perf(), std::make_pair(3u, true));

  // A program that knows no digest for the library refuses before the probe and the download.
  world.set_env("RUVO_TEST_VULKAN_PROBE", probe);
  world.set_env("RUVO_TEST_DXVK_SHA256", std::string());
  world.set_env("RUVO_PROBE_WORD", std::string("ok"));
  EXPECT_EQ(call("set_dxvk", {{"on", true}}),
            err("이 버전의 런처는 성능 모드 파일을 확인할 수 없어 켤 수 없습니다."));
  // None of the cases above logged ok, so the missing line shows that the probe did not run,
  // although its word is now ok.
  EXPECT_EQ(log_text().find("performance mode: vulkan probe = ok"), std::string::npos);
  EXPECT_EQ(downloads(), 0u);
  // The digest of the unchanged library is back, so the file served next, which is 8 bytes longer,
  // no longer fits it.
  world.set_env("RUVO_TEST_DXVK_SHA256", hash::sha256_hex(dll));

  // A changed file is refused and nothing reaches the folder.
  server.serve_file(std::string(DLL_URL_PATH), dll + "tampered");
  EXPECT_EQ(call("set_dxvk", {{"on", true}}),
            err("받은 파일이 맞지 않습니다. 잠시 뒤 다시 해 주세요."));
  EXPECT_FALSE(exists(path("d3d9.dll")));
  // The temporary file is looked for too: a refused download may leave neither name behind.
  EXPECT_FALSE(exists(path("d3d9.dll.ruvo_tmp")));

  server.serve(std::string(DLL_URL_PATH), {.status = 404});
  const Answer missing = call("set_dxvk", {{"on", true}});
  EXPECT_FALSE(missing.ok);
  // Only the fixed beginning is compared, because the reason follows it. The HTTP status is looked
  // for in the log.
  EXPECT_TRUE(missing.text.starts_with("성능 모드 파일을 받지 못했습니다. ")) << missing;
  EXPECT_NE(log_text().find("dxvk download: HTTP 404"), std::string::npos);
  EXPECT_EQ(perf(), std::make_pair(3u, true));
}

// Both commands change the same state file. If each loaded it before the other saved, set_name
// could write back the old streak of 1 over the 0 from set_dxvk, or set_dxvk could drop the new
// name. Repeating the pair 100 times gives such an overlap many chances to show.
TEST_F(PerfMode, SwitchingOffLosesNoChangeMadeAtTheSameTime) {
  // Both commands answer ok, so each of the two changes must be in the file afterwards.
  for (int round = 0; round < 100; ++round) {
    // A new name each round, so one left from the round before cannot pass for the new one.
    const std::string name = "Player_" + std::to_string(round);
    // Gives the switch off something to change again; without it only the first round could show a
    // lost reset.
    set_perf(1, true);
    // start returns before the answer has come, which is what lets the two commands overlap.
    auto named = start("set_name", {{"name", name}});
    auto off = start("set_dxvk", {{"on", false}});
    ASSERT_EQ(named->wait(), ok("null"));
    ASSERT_EQ(off->wait(), ok(json_text("성능 모드가 이미 꺼져 있습니다.")));
    const commands::Saved saved = commands::load_state();
    ASSERT_EQ(saved.name, name) << "round " << round;
    ASSERT_EQ(std::make_pair(saved.perf_streak, saved.perf_reverted), std::make_pair(0u, false)) << "round " << round;
  }
}

TEST_F(PerfMode, AFailedRenameLeavesTheTemporaryFileWhichTheNextSwitchReplaces) {
  // The last argument limits the fault to one rename, so the second switch below succeeds without
  // the fault being cleared.
  fs::inject_fault(fs::FaultOp::Rename, path("d3d9.dll"), os::win::kSharingViolation, 1);
  EXPECT_FALSE(call("set_dxvk", {{"on", true}}).ok);
  // The download was complete when the rename failed, so the temporary file holds the whole
  // library.
  EXPECT_EQ(world.read_file(path("d3d9.dll.ruvo_tmp")), dll);
  EXPECT_FALSE(exists(path("d3d9.dll")));
  // The pair is reset only by a switch that succeeds, not by one that stops at the last step.
  EXPECT_EQ(perf(), std::make_pair(3u, true));

  // Spoiled content proves that the next switch writes the temporary file anew instead of renaming
  // the leftover into place.
  world.write_file(path("d3d9.dll.ruvo_tmp"), "half a file");
  EXPECT_TRUE(call("set_dxvk", {{"on", true}}).ok);
  EXPECT_EQ(world.read_file(path("d3d9.dll")), dll);
  EXPECT_FALSE(exists(path("d3d9.dll.ruvo_tmp")));
}

class DirectX : public RepairWorld {
 protected:
  // A temporary folder whose name holds two of the quotes PowerShell ends a literal at.
  const std::string temp = "C:\\Users\\o'neil \xE2\x80\x98x\\Temp";
  std::string marker, release;
  HttpServer server;

  void SetUp() override {
    RepairWorld::SetUp();
    trust_test_ca(world);
    use_standin_powershell(world);
    // The launcher's temporary files go to this folder, where temp_files() shows what was left
    // behind.
    world.set_env("TMP", temp);
    std::filesystem::create_directories(world.native(temp));
    marker = world.root() + "/setup_runs.txt";
    release = world.root() + "/setup_release";
    // The script adds its arguments to the marker as one line, then looks for the release file
    // every 20 ms. It ends with 3 so that a test can see what becomes of a code other than zero.
    serve_setup("#!/bin/sh\necho \"$@\" >> '" + marker + "'\nwhile [ ! -e '" + release +
                "' ]; do sleep 0.02; done\nexit 3\n");
    const std::string opener = world.root() + "/opener.sh";
    // The unnamed stream is closed at the end of this statement, so the script is complete before
    // it is made executable. It appends, so opening a page twice gives two lines.
    std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> '" << world.root() << "/opened.txt'\n";
    ::chmod(opener.c_str(), 0755);
    set_facts(world, {{"opener", opener}});
  }
  // With matching false the digest is taken from a longer text than the one served, which plays a
  // setup that was changed after its digest was recorded. Each call sets the digest again,
  // replacing one a test has emptied.
  void serve_setup(const std::string& body, bool matching = true) {
    server.serve_file("/dx/dxwebsetup.exe", body);
    world.set_env("RUVO_TEST_DIRECTX_URL", server.base_url() + "/dx/dxwebsetup.exe");
    world.set_env("RUVO_TEST_DIRECTX_SHA256", hash::sha256_hex(matching ? body : body + "other"));
  }
  std::vector<std::string> temp_files() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(world.native(temp))) names.push_back(e.path().filename());
    return names;
  }
};

TEST_F(DirectX, OneSetupRunsAtATimeAndItsFileIsRemoved) {
  auto first = start("install_directx");
  // The second call must not come before the first setup runs; the marker proves that it does.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(marker); }, std::chrono::seconds(30)))
      << world.read_file(world.root() + "/powershell.log.jsonl") << log_text();
  EXPECT_EQ(call("install_directx"), err("DirectX 설치가 이미 진행 중입니다. 끝난 뒤 다시 눌러 주세요."));
  // Creating the file ends the script's loop and lets the first call finish.
  std::ofstream(release) << "go";
  // The setup's own exit code is not passed on.
  EXPECT_EQ(first->wait(), ok(json_text("DirectX 를 설치했습니다. 게임 시작을 다시 눌러 주세요.")));
  std::ifstream runs(marker);
  std::string line, all;
  while (std::getline(runs, line)) all += line + "\n";
  // One line means one run, and /Q was the only argument.
  EXPECT_EQ(all, "/Q\n");
  EXPECT_TRUE(temp_files().empty());
  // The refused second call downloaded nothing.
  EXPECT_EQ(server.requests().size(), 1u);
  // Once it ended, another may run.
  EXPECT_TRUE(call("install_directx").ok);
}

TEST_F(DirectX, DeclinedPromptChangedFileAndFailedDownload) {
  // Released in advance, so a setup that did start would end at once instead of holding up the
  // test.
  std::ofstream(release) << "go";
  // A failing PowerShell stands for a declined prompt: the setup was downloaded, but never ran and
  // must still be removed.
  set_facts(world, {{"powershell_exit_code", 1}});
  EXPECT_EQ(call("install_directx"), err("DirectX 설치가 취소되었거나 실패했습니다. 다시 눌러 주세요."));
  EXPECT_TRUE(temp_files().empty());
  EXPECT_FALSE(std::filesystem::exists(marker));
  set_facts(world, {{"powershell_exit_code", nullptr}});

  // A program that knows no digest for the setup downloads nothing and sends the player to
  // Microsoft's page.
  world.set_env("RUVO_TEST_DIRECTX_SHA256", std::string());
  // The attempt above has already downloaded once, so the count is compared with this value.
  const std::size_t requests = server.requests().size();
  EXPECT_EQ(call("install_directx"), err("DirectX 설치 파일을 확인할 수 없어 Microsoft 페이지를 "
                                         "열었습니다. 그 페이지에서 받아 설치해 주세요."));
  EXPECT_EQ(world.read_file(world.root() + "/opened.txt"),
            "https://www.microsoft.com/download/details.aspx?id=35\n");
  EXPECT_EQ(server.requests().size(), requests);
  // The opener appends, so the old line has to go before the next comparison with exactly one
  // line.
  std::filesystem::remove(world.root() + "/opened.txt");

  // This script does not wait; it would leave the marker if a file with the wrong digest were
  // started.
  serve_setup("#!/bin/sh\necho ran >> '" + marker + "'\n", false);
  EXPECT_EQ(call("install_directx"),
            err("Microsoft 가 설치 파일을 바꿨습니다. 열린 Microsoft 페이지에서 받아 설치해 주세요."));
  EXPECT_EQ(world.read_file(world.root() + "/opened.txt"), "https://www.microsoft.com/download/details.aspx?id=35\n");
  EXPECT_TRUE(temp_files().empty());
  EXPECT_FALSE(std::filesystem::exists(marker));

  server.serve("/dx/dxwebsetup.exe", {.status = 404});
  const Answer failed = call("install_directx");
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.text.starts_with("DirectX 설치 파일을 받지 못했습니다. ")) << failed;
  EXPECT_NE(log_text().find("directx download: HTTP 404 for download"), std::string::npos);
  EXPECT_TRUE(temp_files().empty());
}

// The player is sent to a page only when it opened: an opener that fails or is missing
// gives texts that say so and name where to get the runtime.
TEST_F(DirectX, APageThatDidNotOpenIsNotSaidToHaveOpened) {
  std::ofstream(release) << "go";
  const std::string failing = world.root() + "/failing_opener.sh";
  {
    std::ofstream(failing) << "#!/bin/sh\nexit 1\n";
  }
  ::chmod(failing.c_str(), 0755);
  const std::string get_it = " Microsoft 웹사이트에서 DirectX 최종 사용자 런타임을 받아 설치해 주세요.";
  // One opener runs and reports failure, the other cannot be started. The player gets the same
  // text for both.
  for (const std::string& opener : {failing, world.root() + "/no_such_opener"}) {
    SCOPED_TRACE(opener);
    set_facts(world, {{"opener", opener}});
    // Needed in each pass, because serve_setup further down sets a digest again.
    world.set_env("RUVO_TEST_DIRECTX_SHA256", std::string());
    EXPECT_EQ(call("install_directx"),
              err("DirectX 설치 파일을 확인할 수 없는데 Microsoft 페이지도 열지 못했습니다." + get_it));
    serve_setup("#!/bin/sh\necho ran >> '" + marker + "'\n", false);
    EXPECT_EQ(call("install_directx"),
              err("Microsoft 가 설치 파일을 바꿨는데 Microsoft 페이지도 열지 못했습니다." + get_it));
    EXPECT_NE(log_text().find("directx page: "), std::string::npos) << log_text();
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(temp_files().empty());
}

}  // namespace
}  // namespace ruvo::test
