// The main screen's flows in the real window against the real back end: a temporary world
// with a GTA folder, the loopback HTTPS file server with a signed manifest and a UDP game
// server. The page runs its own start sequence; a driver injected by the test build reads
// what the page shows, presses the main button and takes a picture of each state, which
// is kept in the build's test-results folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hash/hash.h"
#include "install/installed_record.h"
#include "launcher_window.h"
#include "support/http_server.h"
#include "support/player_world.h"
#include "support/signing.h"
#include "support/standin.h"
#include "support/udp_query_server.h"
#include "support/world_fixture.h"

namespace {

using namespace ruvo::test;
using namespace ruvo::test::window;

constexpr const char* GTA = R"(C:\Games\GTA)";

// Reads the page as the player sees it. Each step waits for what the page shows, lets the
// motion settle, takes the picture and notes the texts; the driver reports once at the end
// and closes the window. `steps` is the body of an async function that calls `step`.
std::string flow_driver(std::string_view steps) {
  return "(() => {" + std::string(DRIVER_BASICS) + R"JS(
  const text = (selector) => document.querySelector(selector)?.textContent.trim() ?? null;
  const go = () => {
    const b = document.querySelector('button.go');
    return b && { label: text('button.go .go-label'), sub: text('button.go .go-sub'), disabled: b.disabled, kind: b.dataset.kind };
  };
  const press = () => document.querySelector('button.go').click();
  const played = () => document.querySelector('.window.play') !== null;
  const facts = () => [...document.querySelectorAll('.bar .facts div')].map((d) => [d.querySelector('dt')?.textContent, d.querySelector('dd')?.textContent]);
  window.addEventListener('load', async () => {
    const r = { steps: [] };
    const step = async (name, test, ms) => {
      const reached = !!(await until(test, ms));
      await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => null)));
      await document.fonts.ready;
      // Read before the picture: taking it releases a held download, which moves the page on.
      const seen = { name, reached, go: go(), message: text('.stage .msg'), laa: text('.card.laa'), light: text('.status'),
                     facts: facts(), name_field: document.getElementById('name')?.value ?? null, toast: text('.toast') };
      let picture;
      try { picture = await call('test_snapshot', { name }); } catch (e) { picture = { err: String(e) }; }
      r.steps.push({ ...seen, picture });
      return reached;
    };
    try {
)JS" + std::string(steps) +
         R"JS(
    } catch (e) {
      r.failure = String(e);
    }
    await call('test_report', r);
    await call('test_close', {});
  });
})();
)JS";
}

// The file server holds the last file back until the picture of the running download
// exists, so that state lasts until it is seen.
constexpr std::string_view UPDATE_STEPS = R"JS(
      r.badPicture = await call('test_snapshot', { name: '../outside' });
      if (await step('start', () => played() && go()?.label === '업데이트' && go().sub.startsWith('파일') && !go().disabled, 120000)) {
        press();
        if (await step('downloading', () => go()?.label === '받는 중…', 60000))
          await step('ready', () => go()?.label === '게임 시작' && !go().disabled, 120000);
      }
)JS";

constexpr std::string_view LAUNCH_STEPS = R"JS(
      if (await step('play', () => played() && go()?.label === '게임 시작' && !go().disabled, 120000)) {
        press();
        await step('launched', () => text('.stage .msg') !== null && !go()?.disabled, 120000);
      }
)JS";

// The drawer's cache and display buttons against the real commands: each step waits for
// the toast that the command's answer brings, and the display mode for the refreshed state.
constexpr std::string_view DRAWER_STEPS = R"JS(
      const tool = (t) => [...document.querySelectorAll('#drawer button')].find((b) => b.textContent.startsWith(t));
      const toast = () => text('.toast');
      if (await step('drawer_play', () => played() && go()?.label === '게임 시작' && !go().disabled, 120000)) {
        document.querySelector('button[aria-controls=drawer]').click();
        if (await step('drawer_open', () => document.querySelector('#drawer[data-open=true]'), 20000)) {
          tool('캐시 비우기').click();
          await step('drawer_cache', () => toast() === '화면 캐시를 비웠습니다. 다음 접속 때 다시 받습니다.', 60000);
          tool('캐시 비우기').click();
          await step('drawer_cache_empty', () => toast() === '비울 캐시가 없습니다.', 60000);
          tool('전체 화면').click();
          await step('drawer_fullscreen', () => toast() === '화면 설정을 저장했습니다. 다음 접속부터 적용됩니다.' &&
                                          tool('전체 화면').getAttribute('aria-pressed') === 'true', 60000);
        }
      }
)JS";

// The setup card of a PC where no GTA folder was found: each line of its paragraph that is
// set by hand (its text pieces between the line breaks) is drawn on one line.
constexpr std::string_view SETUP_STEPS = R"JS(
      if (await step('setup', () => played() && document.querySelector('.setup .fill') && !document.querySelector('.setup .fill').disabled, 120000)) {
        r.lines = [...document.querySelector('.setup > p').childNodes].filter((n) => n.nodeType === 3).map((n) => {
          const range = document.createRange();
          range.selectNodeContents(n);
          return { text: n.textContent, lines: new Set([...range.getClientRects()].map((b) => Math.round(b.top))).size };
        });
      }
)JS";

struct Published {
  std::string path;
  std::string content;
};

class MainFlowsWindow : public WorldTest {
 protected:
  void SetUp() override {
#ifndef RUVO_TEST_HOOKS
    GTEST_SKIP() << "the launcher was built without test hooks";
#endif
    set_player(world);
    use_loopback_services(world, key, files, game);

    // A 1.0 US gta_sa.exe (its size tells), the chosen folder and a saved name, and the
    // DirectX library the main button asks for. No start of the game once the update is
    // in: this test stops at the ready button.
    world.write_file(std::string(GTA) + R"(\gta_sa.exe)", "MZ");
    fs::resize_file(world.native(std::string(GTA) + R"(\gta_sa.exe)"), 14'383'616);
    world.write_file(
        STATE_JSON,
        nlohmann::json{{"gta_dir", GTA}, {"name", "Kim_Minsu"}, {"autostart", false}}.dump());
    world.write_file(R"(C:\Windows\System32\d3dx9_25.dll)", "MZ");

    shell_ = fs::path(world.root()) / "shell";
    make_launcher_folders(shell_);
    fs::create_directories(page_dir());
    std::optional<std::string> display = start_xvfb(xvfb_, shell_ / "xvfb.log");
    ASSERT_TRUE(display.has_value()) << "Xvfb did not start: " << read_text(shell_ / "xvfb.log");
    display_ = *display;
  }

  void TearDown() override {
    ending_ = true;
    launcher_.stop();
    xvfb_.stop();
  }

  // Publishes a signed manifest of `list`. The file `held` is answered only once the
  // page's picture of the running download exists, so that state lasts long enough to
  // be seen.
  void publish(std::uint64_t version, const std::vector<Published>& list, const std::string& held) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const Published& f : list) {
      entries.push_back({{"path", f.path},
                         {"size", f.content.size()},
                         {"sha256", ruvo::hash::sha256_hex(f.content)},
                         {"kind", "file"}});
      if (f.path != held) {
        files.serve_file("/client/" + f.path, f.content);
        continue;
      }
      const fs::path picture = page_dir() / "downloading.png";
      const std::string content = f.content;
      files.on("/client/" + f.path, [picture, content, this](const Logged& request) {
        held_until_picture_ =
            wait_for([&] { return ending_ || fs::exists(picture); }, 120s) && !ending_;
        return file_reply(request, content);
      });
    }
    const std::string body = nlohmann::ordered_json{{"version", version},
                                                    {"created", "2026-12-01T00:00:00Z"},
                                                    {"min_launcher", "0.0.1"},
                                                    {"files", entries},
                                                    {"remove", nlohmann::ordered_json::array()}}
                                 .dump();
    files.serve("/client/manifest.json", Reply{.body = body});
    files.serve("/client/manifest.json.sig", Reply{.body = key.sign(body)});
  }

  fs::path page_dir() const { return shell_ / "page"; }

  void start_launcher(std::string_view script) {
    write_text(page_dir() / "inject.js", script);
    launcher_ = spawn_launcher(shell_, display_, page_dir());
  }

  nlohmann::json wait_report(std::chrono::milliseconds limit) {
    return window::wait_report(page_dir(), launcher_, limit);
  }

  // Keeps the picture beside the build's other test results; checks it shows the drawn
  // page (full size, many colours), not an empty or flat view.
  void keep_picture(const std::string& name) {
    SCOPED_TRACE(name);
    const fs::path picture = page_dir() / (name + ".png");
    const fs::path results =
        fs::path(RUVO_TEST_BIN_DIR).parent_path() / "test-results" / "main_flows";
    fs::create_directories(results);
    std::error_code ec;
    fs::copy_file(picture, results / (name + ".png"), fs::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << ec.message();
    auto image = read_picture(picture);
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->width, 960);
    EXPECT_EQ(image->height, 600);
    const std::set<std::uint32_t> colours(image->pixels.begin(), image->pixels.end());
    EXPECT_GT(colours.size(), 50u);
  }

  // Before the server: its handlers may still run while it ends.
  std::atomic<bool> held_until_picture_{false};
  std::atomic<bool> ending_{false};
  SigningKey key = make_signing_key();
  HttpServer files;
  SampQueryServer game;
  fs::path shell_;
  std::string display_;
  Child xvfb_;
  Child launcher_;
};

TEST_F(MainFlowsWindow, StartShowsTheUpdateAndTheMainButtonInstallsIt) {
  game.set_hostname("RU:VO", 12, 100);
  // 40,000 + 60,000 bytes: "98 KB" on the button (97.66 rounded half up).
  const std::vector<Published> list = {{"data/ruvo.dat", std::string(40'000, 'd')},
                                       {"models/late.txd", std::string(60'000, 'm')}};
  publish(5, list, "models/late.txd");
  start_launcher(flow_driver(UPDATE_STEPS));
  nlohmann::json r = wait_report(300s);
  ASSERT_TRUE(r.is_object()) << read_text(page_dir() / "launcher.log");
  ASSERT_FALSE(r.contains("failure")) << r.dump(2);
  // A picture's name cannot lead out of the test folder.
  EXPECT_TRUE(r["badPicture"].contains("err")) << r["badPicture"];
  EXPECT_FALSE(fs::exists(shell_ / "outside.png"));
  ASSERT_EQ(r["steps"].size(), 3u) << r.dump(2) << "\n" << read_text(world.native(LAUNCHER_LOG));
  for (const auto& step : r["steps"]) {
    EXPECT_TRUE(step["reached"].get<bool>()) << step.dump(2) << "\n"
                                             << read_text(world.native(LAUNCHER_LOG));
    EXPECT_TRUE(step["picture"].contains("ok")) << step.dump(2);
    keep_picture(step["name"].get<std::string>());
  }

  // Start: the saved name, the live server, the folder's executable and the plan's
  // count and size on the button.
  const nlohmann::json& start = r["steps"][0];
  EXPECT_EQ(start["go"], (nlohmann::json{{"label", "업데이트"},
                                         {"sub", "파일 2개, 98 KB"},
                                         {"disabled", false},
                                         {"kind", "update"}}));
  EXPECT_EQ(start["name_field"], "Kim_Minsu");
  EXPECT_EQ(start["light"], "운항 중");
  EXPECT_EQ(start["facts"][0], (nlohmann::json{"서버", "열림"}));
  EXPECT_EQ(start["facts"][2], (nlohmann::json{"GTA", "1.0 US 맞음"}));
  EXPECT_EQ(start["message"], nullptr);

  // Pressed: the download runs and the button takes no second press.
  const nlohmann::json& downloading = r["steps"][1];
  EXPECT_EQ(downloading["go"]["label"], "받는 중…");
  EXPECT_EQ(downloading["go"]["disabled"], true);
  EXPECT_TRUE(held_until_picture_.load());

  // Done: the files and their record are in the GTA folder and the button plays.
  const nlohmann::json& ready = r["steps"][2];
  EXPECT_EQ(ready["go"], (nlohmann::json{{"label", "게임 시작"},
                                         {"sub", "모든 파일 최신"},
                                         {"disabled", false},
                                         {"kind", "play"}}));
  EXPECT_EQ(ready["message"], "업데이트를 마쳤습니다.");
  for (const Published& f : list) {
    std::string windows_path = std::string(GTA) + "\\" + f.path;
    std::replace(windows_path.begin(), windows_path.end(), '/', '\\');
    EXPECT_EQ(world.read_file(windows_path), f.content) << f.path;
  }
  const std::string record = world.read_file(std::string(GTA) + R"(\RUVO\installed.json)");
  const auto installed = ruvo::install::installed_from_json(record);
  ASSERT_TRUE(installed.has_value()) << installed.error() << "\n" << record;
  std::multiset<std::pair<std::uint64_t, std::string>> recorded, published;
  for (const auto& [path, file] : installed->files) recorded.insert({file.size, file.sha256});
  for (const Published& f : list)
    published.insert({f.content.size(), ruvo::hash::sha256_hex(f.content)});
  EXPECT_EQ(recorded, published) << record;
  EXPECT_EQ(nlohmann::json::parse(world.read_file(STATE_JSON))["manifest_version"], 5);

  // The page closed the window: the program ends cleanly.
  EXPECT_EQ(launcher_.wait(30s), 0) << read_text(page_dir() / "launcher.log");
}

TEST_F(MainFlowsWindow, TheReadyButtonStartsTheStandInGame) {
  // The stand-in game as gta_sa.exe (not the 1.0 US size), the SA-MP files the start looks
  // for, one sound output; the published samp.dll is the one in the folder, so nothing
  // waits to be downloaded.
  fs::remove(world.native(std::string(GTA) + R"(\gta_sa.exe)"));
  install_program(world, "standin_game", std::string(GTA) + R"(\gta_sa.exe)");
  const std::string samp = "samp library";
  world.write_file(std::string(GTA) + R"(\samp.dll)", samp);
  world.write_file(std::string(GTA) + R"(\bass.dll)", "bass library");
  for (const char* f : {"SAMP.ide", "SAMP.img", "SAMP.ipl", "SAMPCOL.img", "CUSTOM.ide",
                        "custom.img", "blanktex.txd", "samaps.txd"})
    world.write_file(std::string(GTA) + R"(\SAMP\)" + f, "x");
  world.write_file(
      std::string(GTA) + R"(\standin_game.json)",
      nlohmann::json{{"modules", {"d3d9.dll", "vorbisFile.dll"}}, {"lifetime_ms", 90'000}}.dump());
  set_facts(world, {{"audio_outputs", 1}});
  publish(7, {{"samp.dll", samp}}, "");

  start_launcher(flow_driver(LAUNCH_STEPS));
  nlohmann::json r = wait_report(300s);
  const std::string record_path = world.native(std::string(GTA) + R"(\standin_game.record.json)");
  const std::optional<nlohmann::json> record = wait_for_json(record_path, 0ms);
  std::unique_ptr<KillOnExit> game_ends;
  if (record && (*record)["pid"].is_number())
    game_ends = std::make_unique<KillOnExit>((*record)["pid"].get<std::uint32_t>());

  ASSERT_TRUE(r.is_object()) << read_text(page_dir() / "launcher.log");
  ASSERT_FALSE(r.contains("failure")) << r.dump(2);
  ASSERT_EQ(r["steps"].size(), 2u) << r.dump(2) << "\n" << read_text(world.native(LAUNCHER_LOG));
  for (const auto& step : r["steps"]) {
    EXPECT_TRUE(step["reached"].get<bool>()) << step.dump(2) << "\n"
                                             << read_text(world.native(LAUNCHER_LOG));
    EXPECT_TRUE(step["picture"].contains("ok")) << step.dump(2);
    keep_picture(step["name"].get<std::string>());
  }
  const nlohmann::json& play = r["steps"][0];
  EXPECT_EQ(play["go"], (nlohmann::json{{"label", "게임 시작"},
                                        {"sub", "모든 파일 최신"},
                                        {"disabled", false},
                                        {"kind", "play"}}));
  EXPECT_EQ(play["facts"][2], (nlohmann::json{"GTA", "다른 버전 (1.0 US 필요)"}));

  // Started: the page says so and shows the back end's word on the executable it could not
  // patch; the game got the SA-MP command line and was asked to load samp.dll.
  const nlohmann::json& launched = r["steps"][1];
  EXPECT_EQ(launched["message"], "게임을 시작했습니다.") << read_text(world.native(LAUNCHER_LOG));
  EXPECT_EQ(launched["laa"],
            "이 GTA 실행 파일은 지원하는 1.0 US 버전이 아닙니다. 게임 파일을 확인하세요.");
  ASSERT_TRUE(record.has_value()) << read_text(world.native(LAUNCHER_LOG));
  const nlohmann::json& argv = (*record)["argv"];
  ASSERT_EQ(argv.size(), 8u) << argv;
  EXPECT_EQ(std::vector<nlohmann::json>(argv.begin() + 1, argv.end()),
            (std::vector<nlohmann::json>{"-c", "-n", "Kim_Minsu", "-h", "127.0.0.1", "-p",
                                         std::to_string(game.port())}));
  ASSERT_EQ((*record)["loads"].size(), 1u) << *record;
  EXPECT_EQ((*record)["loads"][0]["library"], std::string(GTA) + R"(\samp.dll)");
  EXPECT_EQ(nlohmann::json::parse(world.read_file(STATE_JSON))["manifest_version"], 7);

  EXPECT_EQ(launcher_.wait(30s), 0) << read_text(page_dir() / "launcher.log");
}

TEST_F(MainFlowsWindow, DrawerEmptiesTheBrowserCacheAndSavesTheDisplayMode) {
  // Two cache entries beside the in-game browser's settings, and nothing to update.
  const std::string cef = R"(C:\Users\p\Documents\GTA San Andreas User Files\RUVO\cef)";
  world.write_file(cef + R"(\cef_cache\index)", "i");
  world.write_file(cef + R"(\cef_cache\data_0\blob)", "b");
  const std::string samp = "samp library";
  world.write_file(std::string(GTA) + R"(\samp.dll)", samp);
  publish(7, {{"samp.dll", samp}}, "");

  start_launcher(flow_driver(DRAWER_STEPS));
  nlohmann::json r = wait_report(300s);
  ASSERT_TRUE(r.is_object()) << read_text(page_dir() / "launcher.log");
  ASSERT_FALSE(r.contains("failure")) << r.dump(2);
  ASSERT_EQ(r["steps"].size(), 5u) << r.dump(2) << "\n" << read_text(world.native(LAUNCHER_LOG));
  for (const auto& step : r["steps"]) {
    EXPECT_TRUE(step["reached"].get<bool>()) << step.dump(2) << "\n"
                                             << read_text(world.native(LAUNCHER_LOG));
    EXPECT_TRUE(step["picture"].contains("ok")) << step.dump(2);
    keep_picture(step["name"].get<std::string>());
  }
  const fs::path cache = world.native(cef + R"(\cef_cache)");
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_TRUE(fs::is_empty(cache));
  const auto config =
      nlohmann::json::parse(world.read_file(cef + R"(\config.json)"), nullptr, false);
  EXPECT_EQ(config.value("fullscreen", false), true) << config;

  EXPECT_EQ(launcher_.wait(30s), 0) << read_text(page_dir() / "launcher.log");
}

TEST_F(MainFlowsWindow, TheSetupCardKeepsEachHandSetLineOnOneLine) {
  // No folder chosen and none to be found: the card asks the player to pick one.
  fs::remove(world.native(std::string(GTA) + R"(\gta_sa.exe)"));
  world.write_file(STATE_JSON, nlohmann::json{{"name", ""}}.dump());
  start_launcher(flow_driver(SETUP_STEPS));
  nlohmann::json r = wait_report(300s);
  ASSERT_TRUE(r.is_object()) << read_text(page_dir() / "launcher.log");
  ASSERT_FALSE(r.contains("failure")) << r.dump(2);
  ASSERT_EQ(r["steps"].size(), 1u) << r.dump(2) << "\n" << read_text(world.native(LAUNCHER_LOG));
  EXPECT_TRUE(r["steps"][0]["reached"].get<bool>()) << r.dump(2);
  keep_picture("setup");
  EXPECT_EQ(
      r["lines"],
      (nlohmann::json{{{"text", "GTA San Andreas가 설치된 폴더를 골라 주세요."}, {"lines", 1}},
                      {{"text", "gta_sa.exe가 들어 있는 폴더입니다."}, {"lines", 1}}}));
  EXPECT_EQ(launcher_.wait(30s), 0) << read_text(page_dir() / "launcher.log");
}

}  // namespace
