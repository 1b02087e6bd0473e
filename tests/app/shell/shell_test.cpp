// The launcher's real window under Xvfb: each test starts its own X server and runs the
// built program with a temporary home, runtime folder and test folder. A script injected
// by the test build drives the page through the bridge and reports what it saw.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "launcher_window.h"
#include "main/main.h"

namespace {

using namespace ruvo::test::window;

// The page-side driver catches the page's own event entry point as the page defines it,
// so events are seen exactly where the page receives them, then runs the steps the test
// asks for and reports every answer. Every wait is for something the page or the shell
// says; the time limits only end a run that is already lost.
constexpr std::string_view EVENT_HOOK = R"JS(
  const seen = [];
  const define = Object.defineProperty;
  Object.defineProperty = function (target, name, descriptor) {
    if (target === window && name === '__ruvo_emit' && typeof descriptor.value === 'function') {
      const inner = descriptor.value;
      descriptor = { ...descriptor, value: (event, payload) => { seen.push([event, payload]); return inner(event, payload); } };
    }
    return define.call(this, target, name, descriptor);
  };
)JS";

// Runs `steps` once the page is mounted; they fill the report `r` (which already holds the
// page's start time and address), handed to the test build at the end, or the first error.
// With `close` the driver closes the window after its report.
std::string driver(std::string_view steps, bool close = false) {
  return "(() => {" + std::string(EVENT_HOOK) + std::string(DRIVER_BASICS) + R"JS(
  const mounted = () => until(() => (document.getElementById('app')?.childElementCount ?? 0) > 0, 30000);
  window.addEventListener('load', async () => {
    const r = { start: performance.timeOrigin };
    try {
      await mounted();
      r.href = location.href;
)JS" + std::string(steps) +
         R"JS(
    } catch (e) {
      r.failure = String(e);
    }
    await call('test_report', r);
)JS" + (close ? "    await call('test_close', {});\n" : "") +
         "  });\n})();";
}

// The full tour of the bridge, the view's refusals and the finished page.
constexpr std::string_view TOUR = R"JS(
      r.mounted = document.getElementById('app')?.childElementCount ?? -1;
      r.emitDefined = typeof window.__ruvo_emit === 'function';
      r.window = await call('test_window', {});
      r.ping = await call('test_ping', { text: '한글 ✓', n: [1, 2.5, null, true] });
      r.unknown = await call('no_such_command', {});
      r.caseVariant = await call('Test_ping', {});
      r.plugin = await call('plugin:updater|check', {});
      r.dropped = await call('test_drop', {});
      r.malformed = await post('hello');
      r.badKind = await post({ kind: 'shout' });
      r.badEvent = await post({ kind: 'listen', event: 'a b' });
      r.listen = await post({ kind: 'listen', event: 'test://event' });
      await call('test_emit', { event: 'test://event', payload: { n: 42, s: '이벤트' } });
      await call('test_emit', { event: 'test://unheard', payload: 1 });
      r.heard = await until(() => seen.some(([e]) => e === 'test://event'), 30000);
      // Events keep their order: once the marker behind it is heard, an unlistened event
      // that were delivered would have been heard too.
      await post({ kind: 'unlisten', event: 'test://event' });
      await post({ kind: 'listen', event: 'test://marker' });
      await call('test_emit', { event: 'test://event', payload: 'after unlisten' });
      await call('test_emit', { event: 'test://marker', payload: 'last' });
      r.markerHeard = await until(() => seen.some(([e]) => e === 'test://marker'), 30000);
      r.seen = seen.filter(([e]) => e.startsWith('test://') && e !== 'test://marker');

      r.opened = window.open('https://example.invalid/') === null;
      try { location.assign('https://example.invalid/'); } catch (e) { r.assignError = String(e); }
      r.refused = await until(async () => (await call('test_refused', {})).ok.includes('https://example.invalid/'), 30000);
      r.hrefAfterNavigation = location.href;

      // A path the page does not have is answered with the entry document (not a picture).
      r.missingImage = await new Promise((done) => {
        const image = new Image();
        image.onload = () => done('loaded');
        image.onerror = () => done('error');
        image.src = '/no-such-picture.png';
      });

      r.menu = await call('test_right_click', { x: 480, y: 300 });
      const link = document.createElement('a');
      link.href = '/index.html';
      link.download = 'saved-page.html';
      document.body.append(link);
      link.click();
      link.remove();
      const downloads = async () => (await call('test_downloads', {})).ok;
      await until(async () => (await downloads()).some((e) => e.startsWith('finished')), 30000);
      r.downloads = await downloads();

      // The snapshot waits for the page to say its intro is over (the window plays) and
      // for the opening's motion and the fonts to settle.
      r.played = await until(() => document.querySelector('.window.play') !== null, 60000);
      await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => null)));
      await document.fonts.ready;
      r.snapshot = await call('test_snapshot', {});
)JS";

// Just enough to know the page is up and the bridge answers.
constexpr std::string_view ROUND_TRIP = R"JS(
      r.ping = await call('test_ping', { n: 1 });
)JS";

// The page's black as its style sheet declares it (--black: #rrggbb), as 0xRRGGBB.
std::uint32_t page_black() {
  std::string css = read_text(RUVO_SOURCE_DIR "/ui/src/app.css");
  std::size_t at = css.find("--black:");
  if (at == std::string::npos) return 0xFFFFFFFF;
  at = css.find('#', at);
  return static_cast<std::uint32_t>(std::stoul(css.substr(at + 1, 6), nullptr, 16));
}

std::string comm_of(pid_t pid) {
  std::string name = read_text("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// Every process below `pid`, from the children lists of its threads.
std::vector<pid_t> descendants(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream children(read_text(task.path() / "children"));
    for (pid_t child; children >> child;) {
      out.push_back(child);
      for (pid_t below : descendants(child)) out.push_back(below);
    }
  }
  return out;
}

// The launcher's web process ("WebKitWebProcess", cut to 15 characters by the kernel).
std::optional<pid_t> web_process_of(pid_t launcher) {
  for (pid_t pid : descendants(launcher))
    if (comm_of(pid).starts_with("WebKitWebProces")) return pid;
  return std::nullopt;
}

// A connection to the raise socket that never says anything; -1 when it cannot be made
// within the time given.
int connect_silent(const std::string& path, std::chrono::milliseconds limit) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval wait{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool closed_by_peer(int fd) {
  char byte;
  return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

class ShellWindow : public testing::Test {
 protected:
  void SetUp() override {
#ifndef RUVO_TEST_HOOKS
    GTEST_SKIP() << "the launcher was built without test hooks";
#endif
    char templ[] = "/tmp/ruvo-shell-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root_ = templ;
    make_launcher_folders(root_);

    std::optional<std::string> display = start_xvfb(xvfb_, root_ / "xvfb.log");
    ASSERT_TRUE(display.has_value()) << "Xvfb did not start: " << read_text(root_ / "xvfb.log");
    display_ = *display;
  }

  void TearDown() override {
    xvfb_.stop();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  fs::path test_dir(const std::string& name, const std::string& script) {
    fs::path dir = root_ / name;
    fs::create_directories(dir);
    if (!script.empty()) write_text(dir / "inject.js", script);
    return dir;
  }

  Child start_launcher(const fs::path& dir, rlim_t max_files = 0) {
    return spawn_launcher(root_, display_, dir, max_files);
  }

  fs::path root_;
  std::string display_;
  Child xvfb_;
};

TEST_F(ShellWindow, OpensThePageAndCarriesCommandsAndEvents) {
  fs::path dir = test_dir("first", driver(TOUR, true));
  Child launcher = start_launcher(dir);
  nlohmann::json r = wait_report(dir, launcher);
  ASSERT_TRUE(r.is_object());
  ASSERT_FALSE(r.contains("failure")) << r.dump(2);

  // The window as configured, with the embedded page mounted.
  // Xvfb's screen is 1280 by 800 and has no window manager to move the window.
  EXPECT_EQ(r["window"], (nlohmann::json{{"ok",
                                          {{"title", "RU:VO"},
                                           {"width", 960},
                                           {"height", 600},
                                           {"x", 160},
                                           {"y", 100},
                                           {"screen", {1280, 800}},
                                           {"resizable", false}}}}));
  EXPECT_EQ(r["href"], "ruvo://app/index.html");
  EXPECT_GT(r["mounted"].get<int>(), 0);
  EXPECT_EQ(r["emitDefined"], true);

  // Commands: answered from another thread, unknown names and plugin names refused,
  // a dropped answer rejects, malformed messages refused.
  EXPECT_EQ(r["ping"], (nlohmann::json{{"ok", {{"pong", {{"text", "한글 ✓"}, {"n", {1, 2.5, nullptr, true}}}}}}}));
  EXPECT_EQ(r["unknown"], (nlohmann::json{{"err", "command no_such_command not found"}}));
  EXPECT_EQ(r["caseVariant"], (nlohmann::json{{"err", "command Test_ping not found"}}));
  EXPECT_EQ(r["plugin"], (nlohmann::json{{"err", "command plugin:updater|check not found"}}));
  EXPECT_TRUE(r["dropped"].contains("err")) << r["dropped"];
  EXPECT_TRUE(r["malformed"].contains("err")) << r["malformed"];
  EXPECT_TRUE(r["badKind"].contains("err")) << r["badKind"];
  EXPECT_TRUE(r["badEvent"].contains("err")) << r["badEvent"];
  EXPECT_EQ(r["listen"], (nlohmann::json{{"ok", nullptr}}));

  // Events: delivered only while listened, with the payload intact.
  EXPECT_EQ(r["heard"], true);
  EXPECT_EQ(r["markerHeard"], true);
  EXPECT_EQ(r["seen"], (nlohmann::json::array({{"test://event", {{"n", 42}, {"s", "이벤트"}}}})));

  // The page cannot leave the embedded document or open windows.
  EXPECT_EQ(r["opened"], true);
  EXPECT_EQ(r["refused"], true);
  EXPECT_EQ(r["hrefAfterNavigation"], "ruvo://app/index.html");

  // Each miss of the asset table is a debug line.
  EXPECT_EQ(r["missingImage"], "error");
  const std::string output = read_text(dir / "launcher.log");
  for (const char* line : {"debug: [assets] no /no-such-picture.png in the page, trying /no-such-picture.png.html\n",
                           "debug: [assets] no /no-such-picture.png/index.html in the page, trying /index.html\n"})
    EXPECT_NE(output.find(line), std::string::npos) << line << output;

  // A right click asks the view for its menu, and no menu comes up.
  EXPECT_EQ(r["menu"], (nlohmann::json{{"ok", {{"asked", true}, {"menu", false}}}}));

  // A download starts and is cancelled at once; nothing is saved anywhere.
  EXPECT_EQ(r["downloads"], (nlohmann::json::array({"started: ruvo://app/index.html",
                                                    "failed: User cancelled the download",
                                                    "finished: nothing saved"})));
  for (const auto& entry : fs::recursive_directory_iterator(root_))
    EXPECT_EQ(entry.path().filename().string().find("saved-page"), std::string::npos) << entry.path();
  EXPECT_NE(read_text(dir / "launcher.log").find("[shell] download refused: ruvo://app/index.html"),
            std::string::npos);

  // The intro said it was over before the snapshot.
  EXPECT_EQ(r["played"], true);

  // The page rendered: a full-size snapshot that is not one flat colour.
  ASSERT_TRUE(r["snapshot"].contains("ok")) << r["snapshot"];
  auto picture = read_picture(dir / "snapshot.png");
  ASSERT_TRUE(picture.has_value()) << picture.error();
  EXPECT_EQ(picture->width, 960);
  EXPECT_EQ(picture->height, 600);
  const std::set<std::uint32_t> colours(picture->pixels.begin(), picture->pixels.end());
  const auto bright = std::count_if(picture->pixels.begin(), picture->pixels.end(), [](std::uint32_t c) {
    return (c >> 16) + (c >> 8 & 0xFF) + (c & 0xFF) > 300;
  });
  EXPECT_GT(colours.size(), 50u);
  EXPECT_GT(bright, 500);  // text and emblem, not just a dark fill

  // Closing the only window ends the program with 0.
  EXPECT_EQ(launcher.wait(90s), 0) << read_text(dir / "launcher.log");
}

// Drives the command layer through the real bridge: answers of the dispatcher and an
// event sent through the command layer's emitter, its payload as the page's JSON text.
constexpr std::string_view COMMAND_STEPS = R"JS(
      r.stop = await call('stop_wait', {});
      r.badArg = await call('set_screen', { fullscreen: true, fpsLimit: 60.5 });
      r.notYet = await call('check_update', { full: true });
      r.caseVariant = await call('Stop_wait', {});
      r.listen = await post({ kind: 'listen', event: 'install://progress' });
      await call('test_emit', { event: 'install://progress', payload: { file: 'a.dll', done: 1, total: 2 } });
      r.heard = await until(() => seen.some(([e]) => e === 'install://progress'), 10000);
      r.seen = seen.filter(([e]) => e === 'install://progress').map(([e, payload]) => [e, JSON.stringify(payload)]);
)JS";

TEST_F(ShellWindow, CommandsReachTheDispatcherAndItsEventsReachThePage) {
  fs::path dir = test_dir("commands", driver(COMMAND_STEPS, true));
  Child launcher = start_launcher(dir);
  nlohmann::json r = wait_report(dir, launcher);
  ASSERT_TRUE(r.is_object());
  ASSERT_FALSE(r.contains("failure")) << r.dump(2);
  EXPECT_EQ(r["stop"], (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(r["badArg"], (nlohmann::json{{"err", "invalid args `fpsLimit` for command `set_screen`: invalid type: "
                                                 "floating point `60.5`, expected u32"}}));
  // check_update has its body now: without a GTA folder it answers the guard's text.
  EXPECT_EQ(r["notYet"], (nlohmann::json{{"err", "GTA 폴더를 먼저 고르세요."}}));
  EXPECT_EQ(r["caseVariant"], (nlohmann::json{{"err", "command Stop_wait not found"}}));
  EXPECT_EQ(r["listen"], (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(r["heard"], true);
  EXPECT_EQ(r["seen"], (nlohmann::json::array({{"install://progress", R"({"done":1,"file":"a.dll","total":2})"}})));
  EXPECT_EQ(launcher.wait(90s), 0) << read_text(dir / "launcher.log");
}

TEST_F(ShellWindow, SecondStartRaisesTheFirstAndEnds) {
  // A socket file left by an instance that is gone must not stand in the way.
  write_text(root_ / "run" / "RUVOLauncher-kr.ruvo.launcher.sock", "stale");
  fs::path first_dir = test_dir("first", driver(ROUND_TRIP));
  Child first = start_launcher(first_dir);
  ASSERT_TRUE(wait_report(first_dir, first).is_object());

  fs::path second_dir = test_dir("second", driver(ROUND_TRIP));
  Child second = start_launcher(second_dir);
  EXPECT_EQ(second.wait(90s), 0) << read_text(second_dir / "launcher.log");
  EXPECT_TRUE(wait_for([&] { return read_text(first_dir / "raised.log") == "raise\n"; }, 30s));
  EXPECT_FALSE(fs::exists(second_dir / "report.json"));
  EXPECT_FALSE(first.wait(0ms).has_value());  // the first one keeps running
}

TEST_F(ShellWindow, HeldLockWithoutAnAnswerStartsAFurtherInstanceAfterTheRetries) {
  // Someone holds the lock but never answers: eight tries 250 ms apart, then a full start.
  int lock = open((root_ / "run" / "RUVOLauncher-kr.ruvo.launcher.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  fs::path dir = test_dir("further", driver(ROUND_TRIP));
  auto started = std::chrono::system_clock::now();
  Child launcher = start_launcher(dir);
  nlohmann::json r = wait_report(dir, launcher);
  close(lock);
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["href"], "ruvo://app/index.html");
  double page_start_ms = r["start"].get<double>();
  double spawn_ms =
      std::chrono::duration<double, std::milli>(started.time_since_epoch()).count();
  EXPECT_GE(page_start_ms - spawn_ms, 1900.0);
}

TEST_F(ShellWindow, LogsItsStartUpStepsUpToThePagesFirstPaint) {
  fs::path dir = test_dir("painted", driver(ROUND_TRIP));
  const auto ms_now = [] {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  const double spawned = ms_now();
  Child launcher = start_launcher(dir);
  nlohmann::json r = wait_report(dir, launcher);
  ASSERT_TRUE(r.is_object());
  ASSERT_FALSE(r.contains("failure")) << r.dump(2);
  const std::string painted_prefix = "[shell] first paint at unix ms ";
  ASSERT_TRUE(wait_for(
      [&] { return read_text(dir / "launcher.log").find(painted_prefix) != std::string::npos; },
      30s))
      << read_text(dir / "launcher.log");
  const double seen = ms_now();
  const std::string output = read_text(dir / "launcher.log");
  // In the order they happen, each once, in the clock of the bench that started the program.
  double before = spawned;
  for (const char* step : {"web view created", "page requested", "first paint"}) {
    const std::string prefix = std::string("[shell] ") + step + " at unix ms ";
    const std::size_t at = output.find(prefix);
    ASSERT_NE(at, std::string::npos) << step << "\n" << output;
    EXPECT_EQ(output.find(prefix, at + 1), std::string::npos) << step << " logged once";
    const double when = std::stod(output.substr(at + prefix.size()));
    EXPECT_GE(when, before) << step;
    before = when;
  }
  EXPECT_LT(before, seen);
  // The page's own mark comes after the page began to run.
  EXPECT_GT(before, r["start"].get<double>());
}

// The page is drawn without GL, so nothing may load a GL driver into the program: Mesa's
// brings LLVM along (about 26 MB). Checked once the page has painted and its web process runs.
TEST_F(ShellWindow, LoadsNoGlDriverIntoTheProgram) {
  fs::path dir = test_dir("no-gl", driver(ROUND_TRIP));
  Child launcher = start_launcher(dir);
  nlohmann::json r = wait_report(dir, launcher);
  ASSERT_TRUE(r.is_object());
  ASSERT_FALSE(r.contains("failure")) << r.dump(2);
  const auto painted = [&] {
    return read_text(dir / "launcher.log").find("[shell] first paint") != std::string::npos;
  };
  ASSERT_TRUE(wait_for(painted, 30s)) << read_text(dir / "launcher.log");
  ASSERT_TRUE(web_process_of(launcher.pid).has_value()) << "no web process below the launcher";
  const std::string maps = read_text("/proc/" + std::to_string(launcher.pid) + "/maps");
  ASSERT_NE(maps.find("libwebkit2gtk"), std::string::npos) << maps;
  for (const char* library : {"/dri/", "libLLVM", "libGLX_mesa", "libEGL_mesa"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
}

// The page's fonts in the view: the faces the first screen set its text in, once the first
// frame has laid the page out and they have settled, then every embedded font file an
// @font-face rule names, each loaded on its own (a face behind local() or a subset the first
// screen does not show would otherwise go unchecked). A file the view cannot fetch or decode
// leaves its face "error" and the player sees a fallback font instead.
constexpr std::string_view FONT_STEPS = R"JS(
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      await document.fonts.ready;
      r.faces = [...document.fonts].map((f) => ({ family: f.family, style: f.style, weight: f.weight, status: f.status }));
      const files = new Set();
      const visit = (rules, base) => {
        for (const rule of rules) {
          if (rule instanceof CSSFontFaceRule) {
            for (const [, , url] of rule.style.getPropertyValue('src').matchAll(/url\(\s*(['"]?)(.*?)\1\s*\)/g))
              files.add(new URL(url, base).href);
          } else if (rule.cssRules) {
            visit(rule.cssRules, base);
          }
        }
      };
      for (const sheet of document.styleSheets) visit(sheet.cssRules, sheet.href ?? location.href);
      r.files = {};
      await Promise.all([...files].map(async (file, i) => {
        const face = new FontFace('font-file-' + i, 'url("' + file + '")');
        r.files[file] = await face.load().then(() => face.status, (e) => face.status + ': ' + e);
      }));
)JS";

TEST_F(ShellWindow, LoadsThePagesOwnFonts) {
  fs::path dir = test_dir("fonts", driver(FONT_STEPS, true));
  Child launcher = start_launcher(dir);
  nlohmann::json r = wait_report(dir, launcher);
  ASSERT_TRUE(r.is_object());
  ASSERT_FALSE(r.contains("failure")) << r.dump(2);
  // Failures are gathered so the view's console (it names the reason) is shown once.
  std::string failed;
  std::set<std::string> loaded;
  for (const nlohmann::json& face : r["faces"]) {
    const std::string family = face["family"].get<std::string>();
    if (face["status"] == "error")
      failed += family + " " + face["style"].get<std::string>() + " " +
                face["weight"].get<std::string>() + ": error\n";
    if (face["status"] == "loaded") loaded.insert(family);
  }
  std::set<std::string> kinds;
  for (const auto& [file, status] : r["files"].items()) {
    if (status != "loaded") failed += file + ": " + status.get<std::string>() + "\n";
    kinds.insert(file.substr(0, file.find("/assets/")) + " " + file.substr(file.rfind('.')));
  }
  EXPECT_EQ(failed, "") << read_text(dir / "launcher.log");
  // The first screen sets its title and its text in the embedded faces.
  for (const char* family : {"Bodoni Moda", "Pretendard Variable", "Nanum Myeongjo"})
    EXPECT_TRUE(loaded.contains(family)) << family << " not loaded\n" << r["faces"].dump(2);
  // Every file from the page's own origin, and all of them fonts the page names.
  EXPECT_EQ(kinds, (std::set<std::string>{"ruvo://app .woff2"})) << r["files"].dump(2);
  EXPECT_GE(r["files"].size(), r["faces"].size());
}

TEST_F(ShellWindow, ShowsThePagesBlackBeforeThePageArrives) {
  // The test build holds the entry document back until it has captured the drawn window.
  fs::path dir = test_dir("held", driver(ROUND_TRIP));
  write_text(dir / "hold-page", "");
  Child launcher = start_launcher(dir);
  nlohmann::json r = wait_report(dir, launcher);
  ASSERT_TRUE(r.is_object());
  EXPECT_FALSE(r.contains("failure")) << r.dump(2);
  EXPECT_EQ(r["ping"], (nlohmann::json{{"ok", {{"pong", {{"n", 1}}}}}}));

  const std::uint32_t black = page_black();
  ASSERT_NE(black, 0xFFFFFFFFu) << "no --black token in the page's style sheet";
  nlohmann::json before = nlohmann::json::parse(read_text(dir / "before.json"), nullptr, false);
  ASSERT_TRUE(before.is_object()) << read_text(dir / "launcher.log");
  const double channel[] = {(black >> 16) / 255.0, (black >> 8 & 0xFF) / 255.0, (black & 0xFF) / 255.0};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(before["view"][i].get<double>(), channel[i], 1e-6) << before;
  EXPECT_EQ(before["view"][3], 1.0);

  auto picture = read_picture(dir / "before.png");
  ASSERT_TRUE(picture.has_value()) << picture.error();
  EXPECT_EQ(picture->width, 960);
  EXPECT_EQ(picture->height, 600);
  std::map<std::uint32_t, std::size_t> colours;
  for (std::uint32_t c : picture->pixels) ++colours[c];
  EXPECT_EQ(colours, (std::map<std::uint32_t, std::size_t>{{black, 960u * 600u}}));
}

TEST_F(ShellWindow, ReloadsThePageWhenItsWebProcessDies) {
  fs::path dir = test_dir("reload", driver(ROUND_TRIP));
  Child launcher = start_launcher(dir);
  nlohmann::json first = wait_report(dir, launcher);
  ASSERT_TRUE(first.is_object());
  ASSERT_EQ(first["ping"], (nlohmann::json{{"ok", {{"pong", {{"n", 1}}}}}}));
  fs::remove(dir / "report.json");

  std::optional<pid_t> web = web_process_of(launcher.pid);
  ASSERT_TRUE(web.has_value()) << "no web process below the launcher";
  ASSERT_EQ(kill(*web, SIGKILL), 0);

  // A new page (its own start time) answers through the bridge again.
  nlohmann::json second = wait_report(dir, launcher);
  ASSERT_TRUE(second.is_object());
  EXPECT_FALSE(second.contains("failure")) << second.dump(2);
  EXPECT_EQ(second["href"], "ruvo://app/index.html");
  EXPECT_EQ(second["ping"], (nlohmann::json{{"ok", {{"pong", {{"n", 1}}}}}}));
  EXPECT_GT(second["start"].get<double>(), first["start"].get<double>());
  std::optional<pid_t> again = web_process_of(launcher.pid);
  EXPECT_TRUE(again.has_value() && *again != *web);

  const std::string line = "[shell] web process crashed; reloading the page";
  EXPECT_NE(read_text(dir / "launcher.log").find(line), std::string::npos) << read_text(dir / "launcher.log");
  EXPECT_NE(read_text(root_ / "config" / "RUVO Launcher" / "launcher.log").find(line), std::string::npos);
  EXPECT_FALSE(launcher.wait(0ms).has_value());
}

TEST_F(ShellWindow, AWebProcessThatDiesBeforeThePageLoadsIsRestartedOnlyThreeTimes) {
  // The test build never answers a request of the page, so no load ever finishes.
  fs::path dir = test_dir("dying", "");
  write_text(dir / "never-answer", "");
  Child launcher = start_launcher(dir);
  auto lines = [&](std::string_view line) {
    std::string text = read_text(dir / "launcher.log");
    std::size_t count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  };
  auto lines_of = [](const fs::path& path) {
    std::string text = read_text(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  std::optional<pid_t> previous;
  for (std::size_t kills = 1; kills <= 4; ++kills) {
    SCOPED_TRACE(kills);
    // Killed only once it asked for the page: one that dies while it starts takes the
    // toolkit's process down with it.
    std::optional<pid_t> web;
    ASSERT_TRUE(wait_for(
        [&] {
          web = web_process_of(launcher.pid);
          return web.has_value() && web != previous && lines_of(dir / "requests.log") >= kills;
        },
        60s))
        << "no new web process that asked for the page; output:\n" << read_text(dir / "launcher.log");
    ASSERT_EQ(kill(*web, SIGKILL), 0);
    previous = web;
    const std::size_t reloads = std::min<std::size_t>(kills, 3);
    ASSERT_TRUE(wait_for([&] { return lines("[shell] web process crashed; reloading the page\n") == reloads &&
                                      lines("not reloading") == kills - reloads; },
                         60s))
        << read_text(dir / "launcher.log");
  }
  EXPECT_NE(read_text(dir / "launcher.log").find("[shell] web process crashed again before the page loaded; not reloading"),
            std::string::npos);
  // The window stays; the program is still there to be closed.
  EXPECT_FALSE(launcher.wait(0ms).has_value());
}

TEST_F(ShellWindow, SilentConnectionsNeitherPileUpNorStopARaise) {
  // The first instance may open few files: unbounded, a crowd of silent connections used
  // them all up and no raise request was accepted any more.
  constexpr rlim_t FILES = 256;
  fs::path first_dir = test_dir("first", driver(ROUND_TRIP));
  Child first = start_launcher(first_dir, FILES);
  ASSERT_TRUE(wait_report(first_dir, first).is_object());
  const std::string socket_path = (root_ / "run" / "RUVOLauncher-kr.ruvo.launcher.sock").string();

  std::vector<int> crowd;
  int refused_in_a_row = 0;
  for (rlim_t i = 0; i < FILES + 64 && refused_in_a_row < 3; ++i) {
    int fd = connect_silent(socket_path, 200ms);
    refused_in_a_row = fd < 0 ? refused_in_a_row + 1 : 0;
    if (fd >= 0) crowd.push_back(fd);
  }
  // Nothing newer pushes this one out: only the read time-out can end it.
  int quiet = connect_silent(socket_path, 10s);
  ASSERT_GE(quiet, 0);
  EXPECT_TRUE(wait_for([&] { return closed_by_peer(quiet); }, 30s)) << "a silent connection stayed open";

  fs::path second_dir = test_dir("second", driver(ROUND_TRIP));
  Child second = start_launcher(second_dir);
  EXPECT_EQ(second.wait(30s), 0) << read_text(second_dir / "launcher.log");
  EXPECT_EQ(read_text(first_dir / "raised.log"), "raise\n");
  EXPECT_FALSE(first.wait(0ms).has_value());
  close(quiet);
  for (int fd : crowd) close(fd);
}

// The folder that holds the lock and the raise socket, checked in this process with its
// environment pointed at temporary folders.
class ShellInstance : public testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/ruvo-instance-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root_ = templ;
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "APPDATA", "HOME"})
      if (const char* value = std::getenv(name)) saved_[name] = value;
  }

  void TearDown() override {
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "APPDATA", "HOME"}) {
      if (auto it = saved_.find(name); it != saved_.end())
        setenv(name, it->second.c_str(), 1);
      else
        unsetenv(name);
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root_;
  std::map<std::string, std::string> saved_;
};

TEST_F(ShellInstance, OnlyAFolderOfTheUsersOwnThatNobodyElseWritesToIsTrusted) {
  // Folders of another user can only be made by root (CI runs as root).
  const bool root = geteuid() == 0;
  const passwd* nobody = getpwnam("nobody");
  enum class Where { runtime, data, none };
  struct Case {
    const char* name;
    mode_t runtime_mode;  // 0: no runtime folder
    bool runtime_foreign;
    mode_t data_mode;  // 0: the data folder does not exist yet
    bool data_foreign;
    Where where;
    const char* note;  // in the launcher log; empty: nothing logged
  };
  const Case cases[] = {
      {"private runtime folder", 0700, false, 0, false, Where::runtime, ""},
      {"runtime folder readable by others", 0755, false, 0, false, Where::runtime, ""},
      {"runtime folder writable by the group", 0770, false, 0, false, Where::data,
       "can be written by other users (mode 0770); using the data folder instead"},
      {"runtime folder writable by anyone", 0702, false, 0, false, Where::data, "(mode 0702)"},
      {"shared temporary folder", 01777, false, 0, false, Where::data, "(mode 1777)"},
      {"runtime folder of another user", 0700, true, 0, false, Where::data, "belongs to user id "},
      {"no runtime folder, data folder made here", 0, false, 0, false, Where::data, ""},
      {"data folder writable by anyone", 0, false, 0777, false, Where::none,
       "can be written by other users (mode 0777); starting without the one-instance guard"},
      {"data folder of another user", 0700, true, 0700, true, Where::none, "belongs to user id "},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.runtime_foreign || c.data_foreign) && (!root || nobody == nullptr)) {
      ADD_FAILURE() << "needs root and a user nobody to make a folder of another user";
      continue;
    }
    fs::path world = root_ / std::to_string(n++);
    fs::path runtime = world / "run";
    fs::path data = world / "data";
    fs::path config = world / "config";
    fs::create_directories(config);
    unsetenv("APPDATA");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("HOME", world.c_str(), 1);
    if (c.runtime_mode != 0) {
      fs::create_directories(runtime);
      ASSERT_EQ(chmod(runtime.c_str(), c.runtime_mode), 0);
      if (c.runtime_foreign) {
        ASSERT_EQ(chown(runtime.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      }
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    if (c.data_mode != 0) {
      fs::create_directories(data / "ruvo-launcher");
      ASSERT_EQ(chmod((data / "ruvo-launcher").c_str(), c.data_mode), 0);
      if (c.data_foreign) {
        ASSERT_EQ(chown((data / "ruvo-launcher").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      }
    }

    std::optional<std::string> dir = ruvo::main::instance_dir();
    switch (c.where) {
      case Where::runtime:
        EXPECT_EQ(dir, runtime.string());
        break;
      case Where::data: {
        EXPECT_EQ(dir, (data / "ruvo-launcher").string());
        struct stat st{};
        ASSERT_EQ(stat((data / "ruvo-launcher").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        break;
      }
      case Where::none: {
        EXPECT_EQ(dir, std::nullopt);
        // The launcher still starts, as an instance without the guarantee.
        ruvo::main::InstanceDecision decision = ruvo::main::claim_instance("RUVOLauncher-test");
        EXPECT_EQ(decision.outcome, ruvo::main::InstanceOutcome::first);
        EXPECT_EQ(decision.guard.lock_fd, -1);
        EXPECT_FALSE(fs::exists(data / "ruvo-launcher" / "RUVOLauncher-test.lock"));
        break;
      }
    }
    const std::string log = read_text(config / "RUVO Launcher" / "launcher.log");
    if (c.note[0] == '\0')
      EXPECT_EQ(log, "");
    else
      EXPECT_NE(log.find(c.note), std::string::npos) << log;
  }
}

TEST(ShellStart, WithoutADisplayTheProgramEndsWith101) {
  char templ[] = "/tmp/ruvo-shell-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  fs::path root = templ;
  fs::create_directories(root / "run");
  Child launcher = spawn({RUVO_LAUNCHER},
                         launcher_env({{"DISPLAY", ""},
                                       {"WAYLAND_DISPLAY", ""},
                                       {"XDG_RUNTIME_DIR", (root / "run").string()},
                                       {"HOME", root.string()},
                                       {"ASAN_OPTIONS", LEAK_CHECK},
                                       {"LSAN_OPTIONS", LEAK_SUPPRESSIONS}}),
                         root / "out.log");
  EXPECT_EQ(launcher.wait(90s), 101);
  EXPECT_NE(read_text(root / "out.log").find("error while running the launcher"), std::string::npos)
      << read_text(root / "out.log");
  fs::remove_all(root);
}

TEST(ShellUri, OnlyTheAppOriginCounts) {
  struct Case {
    const char* uri;
    bool app;
  };
  const Case cases[] = {
      {"ruvo://app/index.html", true},  {"ruvo://app/", true},        {"ruvo://app", true},
      {"ruvo://app.evil/", false},      {"ruvo://apps/", false},      {"ruvo://app:1/", false},
      {"ruvo://app@x/", false},         {"ruvo://other/index.html", false}, {"https://app/", false},
      {"file:///etc/passwd", false},    {"about:blank", false},       {"data:text/html,x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ruvo::main::is_app_uri(c.uri), c.app) << c.uri;
}

}  // namespace
