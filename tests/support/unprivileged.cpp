/*
 * Forks a child that gives up root where it has it, runs the probe there and sends the answer back
 * through a pipe. The parent reads that pipe to its end, then reaps the child and returns the
 * text. The second helper widens the permission bits of a folder tree, so that a child running as
 * another user can still reach the files in it.
 */
#include "unprivileged.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace ruvo::test {

namespace {

constexpr uid_t NOBODY_FALLBACK = 65534;

}  // namespace

std::string run_unprivileged(const std::function<std::string()>& probe) {
  // Looked up before fork: name service calls are not safe in the child of a threaded process.
  uid_t uid = NOBODY_FALLBACK;
  gid_t gid = NOBODY_FALLBACK;
  if (const struct passwd* pw = ::getpwnam("nobody")) {
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  const bool drop = ::geteuid() == 0;
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return "fork failed";
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::string answer;
    // Groups and group go first: after setuid the process no longer has the right to change them.
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
      answer = "could not give up root";
    } else if (::geteuid() == 0) {
      answer = "the child still runs as root";
    } else {
      answer = probe();
    }
    // A write may take only part of the answer; a failed one leaves `done` short, which becomes
    // exit code 1.
    std::size_t done = 0;
    while (done < answer.size()) {
      const ssize_t n = ::write(fds[1], answer.data() + done, answer.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    ::_exit(done == answer.size() ? 0 : 1);
  }
  ::close(fds[1]);
  std::string answer;
  char buffer[4096];
  // Read before waitpid: a child with more text than the pipe holds would block in write.
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      answer.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child ended abnormally: " + answer;
  return answer;
}

void let_others_in(std::string_view native_root) {
  namespace stdfs = std::filesystem;
  std::error_code ec;
  const stdfs::path root(native_root);
  stdfs::permissions(root, stdfs::perms::others_read | stdfs::perms::others_exec,
                     stdfs::perm_options::add, ec);
  for (auto it = stdfs::recursive_directory_iterator(root, ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // Changing permissions follows links and could reach outside the tree.
    if (it->is_symlink(ignored)) continue;
    const auto perms = it->is_directory(ignored)
                           ? stdfs::perms::others_read | stdfs::perms::others_exec
                           : stdfs::perms::others_read;
    stdfs::permissions(it->path(), perms, stdfs::perm_options::add, ignored);
  }
}

}  // namespace ruvo::test
