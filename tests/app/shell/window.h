// Helpers of the tests that run the launcher's real window: child processes with their
// own environment, an Xvfb of their own, and waiting for what a program says.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/closed_port.h"

extern char** environ;

namespace ruvo::test::window {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// In sanitizer builds the launcher checks for leaks at exit; GTK, fontconfig and WebKit keep
// caches for the life of the process, which the suppressions name by library. Full stacks
// let a leak of our own through a library call still show.
inline constexpr const char* LEAK_CHECK = "detect_leaks=1:fast_unwind_on_malloc=0";
inline constexpr const char* LEAK_SUPPRESSIONS =
    "suppressions=" RUVO_SOURCE_DIR "/tests/app/shell/lsan.supp";

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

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

// Starts a program with the given environment changes (an empty value removes the name),
// optionally with a lower limit of open files.
inline Child spawn(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& changes, const fs::path& output,
                   int keep_fd = -1, rlim_t max_files = 0) {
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
    if (max_files > 0) {
      rlimit limit{max_files, max_files};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return Child{pid};
}

// `changes` for a launcher a test starts, with the service's endpoints on loopback: the
// test's own servers where it named them (RUVO_TEST_FILES_BASE... in this process's
// environment), else ports that refuse, taken for the whole test program (TCP for the files
// and the reports, UDP for the game server); no proxy variables. So no launcher a test starts
// asks about the service's real hosts.
inline std::map<std::string, std::string> launcher_env(std::map<std::string, std::string> changes) {
  static const test::ClosedTcpPort closed_tcp;
  static const test::ClosedUdpPort closed_udp;
  const std::string refused = "https://127.0.0.1:" + std::to_string(closed_tcp.port());
  const auto unless_set = [&](const std::string& name, const std::string& value) {
    if (std::getenv(name.c_str()) == nullptr) changes.try_emplace(name, value);
  };
  unless_set("RUVO_TEST_FILES_BASE", refused);
  unless_set("RUVO_TEST_REPORT_BASE", refused);
  if (std::getenv("RUVO_TEST_PLAY_HOST") == nullptr || std::getenv("RUVO_TEST_PLAY_PORT") == nullptr) {
    changes.try_emplace("RUVO_TEST_PLAY_HOST", "127.0.0.1");
    changes.try_emplace("RUVO_TEST_PLAY_PORT", std::to_string(closed_udp.port()));
  }
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY",
                           "http_proxy", "NO_PROXY", "no_proxy"}) {
    changes.try_emplace(name, "");
  }
  return changes;
}

inline bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

// Starts an X server of its own on a free display; the display name (":N"), or none with
// the server's output in `log`.
inline std::optional<std::string> start_xvfb(Child& xvfb, const fs::path& log) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::nullopt;
  xvfb =
      spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
            {}, log, pipe_fds[1]);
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
  if (number.find('\n') == std::string::npos) return std::nullopt;
  return ":" + number.substr(0, number.find('\n'));
}

}  // namespace ruvo::test::window
