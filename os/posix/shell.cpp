// The stand-in's folder dialog and opener (os/posix/README.md, "The shell").
#include "os/shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "os/posix/facts.h"
#include "os/world.h"

extern char** environ;

namespace ruvo::os::shell {

namespace {

constexpr const char* DEFAULT_OPENER = "/usr/bin/xdg-open";

std::mutex picker_mutex;
FolderPicker installed_picker;

}  // namespace

void set_folder_picker(FolderPicker picker) {
  std::lock_guard lock(picker_mutex);
  installed_picker = std::move(picker);
}

int message_box(std::string_view text, std::string_view caption, std::uint32_t style) {
  // Nobody is there to close it: the box is recorded and counts as closed at once, by
  // its first button (OK, or Yes).
  const nlohmann::json line = {{"text", text}, {"caption", caption}, {"style", style}};
  // dump() escapes line breaks inside the text, so each box stays one line of the log.
  std::ofstream(world::root() + "/message_box.log.jsonl", std::ios::app) << line.dump() << '\n';
  // The low four bits choose the button set: 0x24 leaves 4, whose first button is Yes, giving 6,
  // while 0x10 leaves 0 and gives 1 for OK.
  return (style & 0xF) == 4 || (style & 0xF) == 3 ? 6 : 1;
}

std::optional<std::string> pick_folder(std::string_view title) {
  const nlohmann::json facts = posix::read_facts();
  const auto scripted = facts.find("folder_dialog");
  // A scripted object decides alone: a string is the chosen folder, a missing or non-string answer
  // counts as closed without a choice, and the installed picker is not asked.
  if (scripted != facts.end() && scripted->is_object()) {
    std::ofstream(world::root() + "/folder_dialog.log", std::ios::app) << title << '\n';
    const auto answer = scripted->find("answer");
    if (answer != scripted->end() && answer->is_string()) return answer->get<std::string>();
    return std::nullopt;
  }
  FolderPicker picker;
  {
    // Copied under the lock but called outside it: a dialog may stay open for long, and
    // set_folder_picker must not block until it closes.
    std::lock_guard lock(picker_mutex);
    picker = installed_picker;
  }
  if (!picker) return std::nullopt;
  return picker(title);
}

std::expected<void, std::string> open_url(std::string_view url) {
  const nlohmann::json facts = posix::read_facts();
  std::string program = DEFAULT_OPENER;
  if (const auto it = facts.find("opener"); it != facts.end() && it->is_string()) {
    program = it->get<std::string>();
  }
  std::string address(url);
  // No shell: the program by its full path, the address as exactly one argument.
  std::vector<char*> argv{program.data(), address.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and does not report through errno.
  if (rc != 0) return std::unexpected(fmt::format("cannot start {}: {}", program, std::strerror(rc)));
  int status = 0;
  // A signal handler can interrupt the wait; giving up then would leave the child unreaped and its
  // result unknown.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(fmt::format("waiting for {}: {}", program, std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  // An opener killed by a signal has no exit status, so it is reported the shell's way: SIGTERM,
  // 15, becomes 143.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return std::unexpected(fmt::format("{} ended with code {}", program, code));
}

}  // namespace ruvo::os::shell
