// The launcher's real window under Xvfb: each test starts its own X server and runs the
// built program with a temporary home, runtime folder and test folder. A script injected
// by the test build drives the page through the bridge and reports what it saw.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "main/main.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// In sanitizer builds the launcher checks for leaks at exit; GTK, fontconfig and WebKit keep
// caches for the life of the process, which the suppressions name by library. Full stacks
// let a leak of our own through a library call still show.
constexpr const char* LEAK_CHECK = "detect_leaks=1:fast_unwind_on_malloc=0";
constexpr const char* LEAK_SUPPRESSIONS = "suppressions=" RUVO_SOURCE_DIR "/tests/app/shell/lsan.supp";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

struct Child {
  pid_t pid = -1;

  Child() = default;
  explicit Child(pid_t pid) : pid(pid) {}
  Child(Child&& other) noexcept : pid(std::exchange(other.pid, -1)) {}
  Child& operator=(Child&& other) noexcept {
    stop();
    pid = std::exchange(other.pid, -1);
    return *this;
  }

  // The exit code, or none when it did not end in time (or ended by a signal: -signal).
  std::optional<int> wait(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (pid > 0) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      }
      if (Clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (!wait(3s)) {
      kill(pid, SIGKILL);
      wait(3s);
    }
  }

  ~Child() { stop(); }
};

// Starts a program with the given environment changes (an empty value removes the name).
Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& changes,
            const fs::path& output, int keep_fd = -1) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (!changes.contains(name)) env.push_back(entry);
  }
  for (const auto& [name, value] : changes)
    if (!value.empty()) env.push_back(name + "=" + value);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (keep_fd >= 0) dup2(keep_fd, 3);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return Child{pid};
}

bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

// The page-side driver: catches the page's own event entry point as the page defines it,
// so events are seen exactly where the page receives them, then runs the steps the test
// asks for and reports every answer.
constexpr std::string_view DRIVER = R"JS(
(() => {
  const seen = [];
  const define = Object.defineProperty;
  Object.defineProperty = function (target, name, descriptor) {
    if (target === window && name === '__ruvo_emit' && typeof descriptor.value === 'function') {
      const inner = descriptor.value;
      descriptor = { ...descriptor, value: (event, payload) => { seen.push([event, payload]); return inner(event, payload); } };
    }
    return define.call(this, target, name, descriptor);
  };
  const post = (m) => window.webkit.messageHandlers.ruvo.postMessage(m);
  const call = (name, args) => post({ kind: 'invoke', name, args });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test, ms) => { const end = Date.now() + ms; while (!test() && Date.now() < end) await sleep(20); return test(); };
  window.addEventListener('load', async () => {
    const r = { start: performance.timeOrigin };
    try {
      await until(() => (document.getElementById('app')?.childElementCount ?? 0) > 0, 10000);
      r.href = location.href;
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
      r.heard = await until(() => seen.some(([e]) => e === 'test://event'), 5000);
      await post({ kind: 'unlisten', event: 'test://event' });
      await call('test_emit', { event: 'test://event', payload: 'after unlisten' });
      await sleep(400);
      r.seen = seen.filter(([e]) => e.startsWith('test://'));
      r.opened = window.open('https://example.invalid/') === null;
      try { location.assign('https://example.invalid/'); } catch (e) { r.assignError = String(e); }
      await sleep(500);
      r.hrefAfterNavigation = location.href;
      await sleep(__SNAPSHOT_DELAY__);
      r.snapshot = await call('test_snapshot', {});
    } catch (e) {
      r.failure = String(e);
    }
    await call('test_report', r);
    if (__CLOSE__) await call('test_close', {});
  });
})();
)JS";

std::string driver(bool close, int snapshot_delay_ms) {
  std::string text(DRIVER);
  auto put = [&](std::string_view key, const std::string& value) {
    text.replace(text.find(key), key.size(), value);
  };
  put("__CLOSE__", close ? "true" : "false");
  put("__SNAPSHOT_DELAY__", std::to_string(snapshot_delay_ms));
  return text;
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
    for (const char* d : {"run", "home", "data", "cache", "config"}) fs::create_directories(root_ / d);
    chmod((root_ / "run").c_str(), 0700);

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    xvfb_ = spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {},
                  root_ / "xvfb.log", pipe_fds[1]);
    close(pipe_fds[1]);
    std::string number;
    auto deadline = Clock::now() + 10s;
    fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
      char buf[16];
      ssize_t n = read(pipe_fds[0], buf, sizeof buf);
      if (n > 0)
        number.append(buf, static_cast<std::size_t>(n));
      else
        std::this_thread::sleep_for(20ms);
    }
    close(pipe_fds[0]);
    ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not start: " << read_text(root_ / "xvfb.log");
    display_ = ":" + number.substr(0, number.find('\n'));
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

  Child start_launcher(const fs::path& dir) {
    return spawn({RUVO_LAUNCHER},
                 {{"DISPLAY", display_},
                  {"WAYLAND_DISPLAY", ""},
                  {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                  {"HOME", (root_ / "home").string()},
                  {"XDG_DATA_HOME", (root_ / "data").string()},
                  {"XDG_CACHE_HOME", (root_ / "cache").string()},
                  {"XDG_CONFIG_HOME", (root_ / "config").string()},
                  {"RUVO_TEST_DIR", dir.string()},
                  {"GDK_BACKEND", "x11"},
                  {"ASAN_OPTIONS", LEAK_CHECK},
                  {"LSAN_OPTIONS", LEAK_SUPPRESSIONS}},
                 dir / "launcher.log");
  }

  nlohmann::json wait_report(const fs::path& dir, Child& launcher, std::chrono::milliseconds limit = 60s) {
    bool ready = wait_for([&] { return fs::exists(dir / "report.json"); }, limit);
    if (!ready) {
      launcher.stop();
      ADD_FAILURE() << "no report from the page; launcher output:\n" << read_text(dir / "launcher.log");
      return nullptr;
    }
    return nlohmann::json::parse(read_text(dir / "report.json"), nullptr, false);
  }

  fs::path root_;
  std::string display_;
  Child xvfb_;
};

TEST_F(ShellWindow, OpensThePageAndCarriesCommandsAndEvents) {
  fs::path dir = test_dir("first", driver(true, 600));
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
  EXPECT_EQ(r["seen"], (nlohmann::json::array({{"test://event", {{"n", 42}, {"s", "이벤트"}}}})));

  // The page cannot leave the embedded document or open windows.
  EXPECT_EQ(r["opened"], true);
  EXPECT_EQ(r["hrefAfterNavigation"], "ruvo://app/index.html");

  // The page rendered: a full-size snapshot that is not one flat colour.
  ASSERT_TRUE(r["snapshot"].contains("ok")) << r["snapshot"];
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file((dir / "snapshot.png").c_str(), &error);
  ASSERT_NE(image, nullptr) << (error ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(image), 960);
  EXPECT_EQ(gdk_pixbuf_get_height(image), 600);
  const int channels = gdk_pixbuf_get_n_channels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  std::set<std::uint32_t> colours;
  std::size_t bright = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(image); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(image); ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      colours.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
      if (p[0] + p[1] + p[2] > 300) ++bright;
    }
  g_object_unref(image);
  EXPECT_GT(colours.size(), 50u);
  EXPECT_GT(bright, 500u);  // text and emblem, not just a dark fill

  // Closing the only window ends the program with 0.
  EXPECT_EQ(launcher.wait(10s), 0) << read_text(dir / "launcher.log");
}

// Drives the command layer through the real bridge: answers of the dispatcher and an
// event sent through the command layer's emitter.
constexpr std::string_view COMMAND_DRIVER = R"JS(
(() => {
  const seen = [];
  const define = Object.defineProperty;
  Object.defineProperty = function (target, name, descriptor) {
    if (target === window && name === '__ruvo_emit' && typeof descriptor.value === 'function') {
      const inner = descriptor.value;
      descriptor = { ...descriptor, value: (event, payload) => { seen.push([event, JSON.stringify(payload)]); return inner(event, payload); } };
    }
    return define.call(this, target, name, descriptor);
  };
  const post = (m) => window.webkit.messageHandlers.ruvo.postMessage(m);
  const call = (name, args) => post({ kind: 'invoke', name, args });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test, ms) => { const end = Date.now() + ms; while (!test() && Date.now() < end) await sleep(20); return test(); };
  window.addEventListener('load', async () => {
    const r = {};
    try {
      await until(() => (document.getElementById('app')?.childElementCount ?? 0) > 0, 10000);
      r.stop = await call('stop_wait', {});
      r.badArg = await call('set_screen', { fullscreen: true, fpsLimit: 60.5 });
      r.notYet = await call('check_update', { full: true });
      r.caseVariant = await call('Stop_wait', {});
      r.listen = await post({ kind: 'listen', event: 'install://progress' });
      await call('test_emit', { event: 'install://progress', payload: { file: 'a.dll', done: 1, total: 2 } });
      r.heard = await until(() => seen.some(([e]) => e === 'install://progress'), 10000);
      r.seen = seen.filter(([e]) => e === 'install://progress');
    } catch (e) {
      r.failure = String(e);
    }
    await call('test_report', r);
    await call('test_close', {});
  });
})();
)JS";

TEST_F(ShellWindow, CommandsReachTheDispatcherAndItsEventsReachThePage) {
  fs::path dir = test_dir("commands", std::string(COMMAND_DRIVER));
  Child launcher = start_launcher(dir);
  nlohmann::json r = wait_report(dir, launcher);
  ASSERT_TRUE(r.is_object());
  ASSERT_FALSE(r.contains("failure")) << r.dump(2);
  EXPECT_EQ(r["stop"], (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(r["badArg"], (nlohmann::json{{"err", "invalid args `fpsLimit` for command `set_screen`: invalid type: "
                                                 "floating point `60.5`, expected u32"}}));
  EXPECT_EQ(r["notYet"], (nlohmann::json{{"err", "아직 지원하지 않는 명령입니다: check_update"}}));
  EXPECT_EQ(r["caseVariant"], (nlohmann::json{{"err", "command Stop_wait not found"}}));
  EXPECT_EQ(r["listen"], (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(r["heard"], true);
  EXPECT_EQ(r["seen"], (nlohmann::json::array({{"install://progress", R"({"done":1,"file":"a.dll","total":2})"}})));
  EXPECT_EQ(launcher.wait(10s), 0) << read_text(dir / "launcher.log");
}

TEST_F(ShellWindow, SecondStartRaisesTheFirstAndEnds) {
  // A socket file left by an instance that is gone must not stand in the way.
  write_text(root_ / "run" / "RUVOLauncher-kr.ruvo.launcher.sock", "stale");
  fs::path first_dir = test_dir("first", driver(false, 0));
  Child first = start_launcher(first_dir);
  ASSERT_TRUE(wait_report(first_dir, first).is_object());

  fs::path second_dir = test_dir("second", driver(false, 0));
  Child second = start_launcher(second_dir);
  EXPECT_EQ(second.wait(20s), 0) << read_text(second_dir / "launcher.log");
  EXPECT_TRUE(wait_for([&] { return read_text(first_dir / "raised.log") == "raise\n"; }, 3s));
  EXPECT_FALSE(fs::exists(second_dir / "report.json"));
  EXPECT_FALSE(first.wait(0ms).has_value());  // the first one keeps running
}

TEST_F(ShellWindow, HeldLockWithoutAnAnswerStartsAFurtherInstanceAfterTheRetries) {
  // Someone holds the lock but never answers: eight tries 250 ms apart, then a full start.
  int lock = open((root_ / "run" / "RUVOLauncher-kr.ruvo.launcher.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  fs::path dir = test_dir("further", driver(false, 0));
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

TEST(ShellStart, WithoutADisplayTheProgramEndsWith101) {
  char templ[] = "/tmp/ruvo-shell-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  fs::path root = templ;
  fs::create_directories(root / "run");
  Child launcher = spawn({RUVO_LAUNCHER},
                         {{"DISPLAY", ""},
                          {"WAYLAND_DISPLAY", ""},
                          {"XDG_RUNTIME_DIR", (root / "run").string()},
                          {"HOME", root.string()},
                          {"ASAN_OPTIONS", LEAK_CHECK},
                          {"LSAN_OPTIONS", LEAK_SUPPRESSIONS}},
                         root / "out.log");
  EXPECT_EQ(launcher.wait(15s), 101);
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
