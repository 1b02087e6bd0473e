// The demo behind scripts/run, without a display: its set-up, its loopback file and game
// server and the test-hook launcher in a folder of the test's own, on an Xvfb of its own.
// The page's driver takes the GTA folder found, updates it from the signed content set and
// starts the stand-in game through `launch`; the test checks what arrived where. A second
// run while the windowed demo runs brings its window forward and touches nothing of it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../shell/window.h"
#include "client/laa_patch.h"
#include "hash/hash.h"
#include "support/world_fixture.h"

namespace {

using namespace ruvo::test::window;

// The width and height a PNG file's header gives; 0 x 0 when it is no PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& path) {
  const std::string bytes = read_text(path);
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

bool tcp_port_open(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool open = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return open;
}

// What a file is: its inode and, for a regular file, its bytes.
struct FileFacts {
  std::uintmax_t inode = 0;
  std::string bytes;
};

std::optional<FileFacts> facts_of(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileFacts{st.st_ino, S_ISREG(st.st_mode) ? read_text(path) : std::string()};
}

// The raise socket the launcher opens once its window exists, if it is there.
std::optional<fs::path> raise_socket(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename();
    if (name.starts_with("RUVOLauncher-") && name.ends_with(".sock") && entry.is_socket(ec))
      return entry.path();
  }
  return std::nullopt;
}

class Demo : public ruvo::test::WorldTest {
 protected:
  void SetUp() override {
#ifndef RUVO_TEST_HOOKS
    GTEST_SKIP() << "the launcher was built without test hooks";
#endif
#ifdef __SANITIZE_ADDRESS__
    // The demo only puts together programs whose own tests run in this build too; run once,
    // in the dev build, it keeps the sanitizer run shorter.
    GTEST_SKIP() << "the demo runs in the dev build";
#endif
    data_ = fs::path(world.root()) / "demo";
    std::optional<std::string> display = start_xvfb(xvfb_, fs::path(world.root()) / "xvfb.log");
    ASSERT_TRUE(display.has_value()) << read_text(fs::path(world.root()) / "xvfb.log");
    display_ = *display;
  }

  void TearDown() override {
    demo_.stop();
    xvfb_.stop();
  }

  fs::path data_;
  std::string display_;
  Child xvfb_;
  Child demo_;
};

TEST_F(Demo, WithoutADisplayItUpdatesTheGtaFolderAndStartsTheStandInGame) {
  const fs::path output = fs::path(world.root()) / "demo.out";
  demo_ = spawn({"/bin/bash", RUVO_SOURCE_DIR "/demo/run.sh", data_.string(), RUVO_LAUNCHER,
                 RUVO_TEST_BIN_DIR "/standin_game", RUVO_DEMO_SERVER, RUVO_VERSION, "--headless"},
                {{"DISPLAY", display_},
                 {"WAYLAND_DISPLAY", ""},
                 {"GDK_BACKEND", "x11"},
                 // The demo's own pace: the download lasts seconds, so a page that a busy
                 // machine draws slowly still shows it.
                 {"RUVO_DEMO_RATE", ""}},
                output);
  // A second run while this one runs is refused, saying what runs and how to stop it: a
  // headless run has no window to close.
  ASSERT_TRUE(wait_for([&] { return read_text(data_ / "demo.owner").starts_with("headless "); }, 180s))
      << read_text(output);
  const std::string owner = read_text(data_ / "demo.owner");
  const std::string first_pid = owner.substr(9, owner.find(' ', 9) - 9);
  const fs::path refused = fs::path(world.root()) / "second.out";
  Child second = spawn({"/bin/bash", RUVO_SOURCE_DIR "/demo/run.sh", data_.string(), RUVO_LAUNCHER,
                        RUVO_TEST_BIN_DIR "/standin_game", RUVO_DEMO_SERVER, RUVO_VERSION, "--headless"},
                       {{"DISPLAY", display_}, {"WAYLAND_DISPLAY", ""}, {"GDK_BACKEND", "x11"}}, refused);
  EXPECT_EQ(second.wait(300s), 1) << read_text(refused);
  const std::string refusal = read_text(refused);
  EXPECT_NE(refusal.find("demo: a demo already runs from " + data_.string() + " (pid " + first_pid +
                         ") without a window (headless)"),
            std::string::npos)
      << refusal;
  EXPECT_NE(refusal.find("kill " + first_pid), std::string::npos) << refusal;
  EXPECT_EQ(refusal.find("window (or"), std::string::npos) << refusal;

  const std::optional<int> status = demo_.wait(400s);
  const std::string said = read_text(output);
  ASSERT_EQ(status, 0) << said;

  // Each step, in order, as the page showed it, each fact of the bar with its blank.
  const std::vector<std::string> steps = {
      "demo: check: 서버 열림 · 지연 ",
      "ms · GTA 1.0 US 맞음; main button \"업데이트\" (파일 13개",
      "demo: gta_sa.exe: the 1.0 US version; game files: 0 differ from stock; diagnostics: ",
      "demo: performance mode on: 성능 모드를 켰습니다. 게임이 검게 나오거나 튕기면 다시 꺼 주세요.",
      "demo: performance mode off: 성능 모드를 껐습니다.",
      "demo: name: Demo_Player",
      "demo: press: the main button \"업데이트\"",
      "demo: download: ",
      "demo: install: ",
      "demo: game started: 게임을 시작했습니다.",
      "demo: the stand-in game runs as pid ",
      "demo: the stand-in game has exited",
  };
  std::size_t at = 0;
  for (const std::string& step : steps) {
    const std::size_t found = said.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << step << "\n"
                                        << said;
    at = found + step.size();
  }

  // A healthy player's PC: the only warnings a newcomer meets are the ones the demo shows.
  // Its gta_sa.exe is the 1.0 US executable to the launcher, which sets the
  // Large-Address-Aware flag before the start, with no card about it.
  EXPECT_EQ(said.find("다른 버전"), std::string::npos) << said;
  EXPECT_EQ(said.find("demo: note:"), std::string::npos) << said;
  const nlohmann::json report = nlohmann::json::parse(
      read_text(data_ / "headless" / "pictures" / "report.json"), nullptr, false);
  EXPECT_EQ(report["gta_exe_ok"], true) << report;
  EXPECT_EQ(report["game_files"]["mismatches"], nlohmann::json::array()) << report;
  EXPECT_EQ(report["game_files"]["errors"], nlohmann::json::array()) << report;
  ASSERT_TRUE(report["diagnostics"].is_array()) << report;
  EXPECT_EQ(report["diagnostics"].size(), 4u) << report;
  for (const auto& check : report["diagnostics"]) EXPECT_EQ(check["status"], "ok") << check;
  // The download's picture was taken mid-download, with its figures known.
  ASSERT_TRUE(report.contains("download") && report["download"].is_object()) << report;
  EXPECT_NE(report["download"]["percent"], "0%") << report;
  EXPECT_NE(report["download"]["percent"], "100%") << report;
  EXPECT_NE(report["download"]["speed"], "—") << report;
  EXPECT_NE(report["download"]["eta"], "—") << report;

  // The client files of the signed manifest are in the GTA folder, as published.
  const fs::path world_root = data_ / "headless" / "world";
  const fs::path gta = world_root / "drive_c" / "Games" / "GTA San Andreas";
  const nlohmann::json manifest =
      nlohmann::json::parse(read_text(data_ / "content" / "client" / "manifest.json"));
  ASSERT_EQ(manifest["files"].size(), 13u);
  for (const auto& file : manifest["files"]) {
    const std::string path = file["path"];
    const std::string bytes = read_text(gta / path);
    EXPECT_EQ(bytes.size(), file["size"].get<std::size_t>()) << path;
    EXPECT_EQ(ruvo::hash::sha256_hex(bytes), file["sha256"]) << path;
  }
  const nlohmann::json state = nlohmann::json::parse(
      read_text(world_root / "drive_c/Users/demo/AppData/Roaming/RUVO Launcher/state.json"),
      nullptr, false);
  EXPECT_EQ(state["manifest_version"], 3) << state;
  EXPECT_EQ(state["name"], "Demo_Player") << state;

  const std::string log =
      read_text(world_root / "drive_c/Users/demo/AppData/Roaming/RUVO Launcher/launcher.log");
  EXPECT_NE(log.find("laa result=ok"), std::string::npos) << log;
  // The switch found a Vulkan device and a library with the build's digest; it is off again.
  EXPECT_NE(log.find("performance mode: vulkan probe = ok"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(gta / "d3d9.dll"));
  // The log holds what the demo means to show: its PC answers the system queries.
  EXPECT_EQ(log.find("PowerShell spawn failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("environment PowerShell"), std::string::npos) << log;
  const std::string exe = read_text(gta / "gta_sa.exe");
  ASSERT_EQ(exe.size(), 14'383'616u);
  const auto header = ruvo::client::pe32_characteristics_offset(exe);
  ASSERT_TRUE(header.is_pe32_x86);
  EXPECT_NE(static_cast<unsigned char>(exe[header.characteristics_offset]) & 0x20, 0);
  EXPECT_EQ(read_text(gta / "gta_sa.exe.laa_backup").size(), 14'383'616u);

  // The game (the stand-in that runs in place of gta_sa.exe) got the SA-MP command line for
  // the demo's game server and loaded samp.dll.
  const fs::path run = data_ / "headless" / "run";
  const nlohmann::json ports = nlohmann::json::parse(read_text(run / "ports.json"));
  const nlohmann::json record = nlohmann::json::parse(
      read_text(world_root / "drive_c" / "RUVO demo" / "standin_game.record.json"));
  const nlohmann::json& argv = record["argv"];
  ASSERT_EQ(argv.size(), 8u) << record;
  EXPECT_EQ(std::vector<nlohmann::json>(argv.begin() + 1, argv.end()),
            (std::vector<nlohmann::json>{"-c", "-n", "Demo_Player", "-h", "127.0.0.1", "-p",
                                         std::to_string(ports["udp_port"].get<int>())}));
  ASSERT_EQ(record["loads"].size(), 1u) << record;
  EXPECT_EQ(record["loads"][0]["library"], R"(C:\Games\GTA San Andreas\samp.dll)");
  EXPECT_FALSE(fs::exists(fs::path("/proc") / std::to_string(record["pid"].get<int>()) / "exe"));

  // A picture of each state, of the whole window.
  for (const char* name : {"check", "download", "started"}) {
    const auto [width, height] =
        png_size(data_ / "headless" / "pictures" / (std::string(name) + ".png"));
    EXPECT_EQ(width, 960u) << name;
    EXPECT_EQ(height, 600u) << name;
  }

  // Everything the demo started has stopped: the file server no longer listens.
  EXPECT_FALSE(tcp_port_open(static_cast<std::uint16_t>(ports["https_port"].get<int>())));
}

TEST_F(Demo, ASecondRunLeavesTheRunningDemoAsItIsAndBringsItsWindowForward) {
  const std::vector<std::string> windowed = {
      "/bin/bash",   RUVO_SOURCE_DIR "/demo/run.sh",    data_.string(),
      RUVO_LAUNCHER, RUVO_TEST_BIN_DIR "/standin_game", RUVO_DEMO_SERVER,
      RUVO_VERSION};
  std::vector<std::string> headless = windowed;
  headless.push_back("--headless");
  // The demo's own runtime folder, so the window is this test's alone.
  const std::map<std::string, std::string> environment = {{"DISPLAY", display_},
                                                          {"WAYLAND_DISPLAY", ""},
                                                          {"GDK_BACKEND", "x11"},
                                                          {"XDG_RUNTIME_DIR", ""}};
  const fs::path root(world.root());
  demo_ = spawn(windowed, environment, root / "first.out");
  const fs::path run = data_ / "run";
  ASSERT_TRUE(wait_for([&] { return raise_socket(run / "xdg-run").has_value(); }, 180s))
      << read_text(root / "first.out");

  // Everything of the running demo that a second run could take.
  const std::vector<fs::path> kept = {
      run / "ports.json", run / "xdg-run", *raise_socket(run / "xdg-run"),
      data_ / "world" / "drive_c" / "Games" / "GTA San Andreas" / "gta_sa.exe"};
  std::map<fs::path, FileFacts> before;
  for (const fs::path& path : kept) {
    auto facts = facts_of(path);
    ASSERT_TRUE(facts) << path;
    before[path] = *facts;
  }
  const std::optional<FileFacts> server_log = facts_of(run / "server.log");
  ASSERT_TRUE(server_log);
  const nlohmann::json ports = nlohmann::json::parse(read_text(run / "ports.json"));

  // Another windowed run brings the window forward and ends; a headless one refuses.
  Child second = spawn(windowed, environment, root / "second.out");
  EXPECT_EQ(second.wait(300s), 0) << read_text(root / "second.out");
  EXPECT_NE(read_text(root / "second.out")
                .find("demo: the demo already runs; its window came to the front"),
            std::string::npos)
      << read_text(root / "second.out");
  Child third = spawn(headless, environment, root / "third.out");
  EXPECT_EQ(third.wait(300s), 1) << read_text(root / "third.out");
  EXPECT_NE(read_text(root / "third.out").find("demo: a demo already runs from " + data_.string()),
            std::string::npos)
      << read_text(root / "third.out");
  EXPECT_FALSE(fs::exists(data_ / "headless"));

  // The running demo is as it was, and goes on.
  for (const fs::path& path : kept) {
    const auto now = facts_of(path);
    ASSERT_TRUE(now) << path;
    EXPECT_EQ(now->inode, before[path].inode) << path;
    EXPECT_EQ(now->bytes, before[path].bytes) << path;
  }
  const auto log_now = facts_of(run / "server.log");
  ASSERT_TRUE(log_now);
  EXPECT_EQ(log_now->inode, server_log->inode);
  EXPECT_TRUE(log_now->bytes.starts_with(server_log->bytes));
  EXPECT_EQ(demo_.wait(0ms), std::nullopt) << read_text(root / "first.out");
  EXPECT_TRUE(tcp_port_open(static_cast<std::uint16_t>(ports["https_port"].get<int>())));
}

}  // namespace
