/*
 * Starts a program with posix_spawn, its standard output on a pipe, and cuts what arrives into
 * lines. pid_ is positive only while a started child has not been waited for; kill_now and both
 * waits reap it and reset pid_ to -1, so the destructor does not signal a process number that may
 * have been reused.
 */
#include "piped_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ruvo::test {

using namespace std::chrono_literals;

PipedChild::PipedChild(const std::vector<std::string>& args,
                       const std::vector<std::string>& extra_env) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both pipe ends are close-on-exec, but the copy made here as descriptor 1 is not, so the child
  // keeps just its standard output, and the read end sees end of file once the last writer is
  // gone.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out_ = fds[0];
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << args[0];
    pid_ = -1;
  }
}

PipedChild::~PipedChild() {
  if (pid_ > 0) kill_now();
  if (out_ >= 0) ::close(out_);
}

bool PipedChild::read_until(const std::function<bool(const std::string&)>& stop,
                            std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Lines left from an earlier read are handed out before any polling, and lines after the
    // accepted one stay in buffer_ for the next call. Text without a closing newline is never
    // given to stop.
    for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
      const std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      lines_.push_back(line);
      if (stop(line)) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t got = ::read(out_, chunk, sizeof chunk);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

void PipedChild::kill_now() {
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

int PipedChild::wait_exit() {
  const int status = wait_status();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int PipedChild::wait_status() {
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

}  // namespace ruvo::test
