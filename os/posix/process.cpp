// Processes on the stand-in: real POSIX processes, read through /proc. The process list
// is the world's machine: processes whose executable lies on one of the world's drives.
#include "os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "os/fs.h"
#include "os/posix/facts.h"
#include "os/posix/fs_internal.h"
#include "os/world.h"

namespace ruvo::os::process {
namespace {

using nlohmann::json;
namespace win = ruvo::os::win;

constexpr std::int32_t kBadExeFormat = 193;

IoError code(std::int32_t c) { return IoError::from_code(c); }

// Maps the errno of pipe2, fork, dup2, chdir or execve to the Windows code a caller of
// CreateProcessW would expect. An errno without a case becomes kInvalidParameter.
IoError spawn_errno(int err) {
  switch (err) {
    case ENOENT: return code(win::kFileNotFound);
    case ENOTDIR: return code(win::kPathNotFound);
    case EACCES:
    case EPERM: return code(win::kAccessDenied);
    case ENOEXEC: return code(kBadExeFormat);
    case ENOMEM:
    case EAGAIN: return code(win::kNotEnoughMemory);
    case ENAMETOOLONG: return code(win::kFilenameExcedRange);
    default: return code(win::kInvalidParameter);
  }
}

std::string proc_dir(std::uint32_t pid) { return "/proc/" + std::to_string(pid); }

std::optional<std::string> read_link(const std::string& path) {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0) return std::nullopt;
  // readlink writes no terminating NUL; its return value is the length, so the buffer is cut to
  // it.
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// The kernel marks mappings and links of unlinked files.
std::string strip_deleted(std::string path) {
  constexpr std::string_view suffix = " (deleted)";
  if (path.size() > suffix.size() && path.ends_with(suffix)) path.resize(path.size() - suffix.size());
  return path;
}

std::string base_name(std::string_view native) {
  auto slash = native.rfind('/');
  return std::string(slash == std::string_view::npos ? native : native.substr(slash + 1));
}

// The world's drives as (native folder, letter), longest folder first.
std::vector<std::pair<std::string, char>> drive_table() {
  std::vector<std::pair<std::string, char>> drives;
  for (char l = 'a'; l <= 'z'; ++l) {
    if (auto f = world::drive_folder(l)) drives.emplace_back(*f, static_cast<char>(l - 'a' + 'A'));
  }
  // on_drive takes the first match, so a drive folder nested in another must come first: with /w/c
  // and /w/c/d both mapped, /w/c/d/x belongs to the second.
  std::sort(drives.begin(), drives.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return drives;
}

std::optional<std::string> on_drive(std::string_view native, const std::vector<std::pair<std::string, char>>& drives) {
  for (const auto& [folder, letter] : drives) {
    std::string_view f = folder;
    while (f.size() > 1 && f.back() == '/') f.remove_suffix(1);
    // The match must end at a slash or at the end of the path. With /w/c as drive C, /w/c/a/b
    // gives C:\a\b and /w/c itself gives C:\, while /w/cd does not match.
    if (native == f || (native.starts_with(f) && native.size() > f.size() && native[f.size()] == '/')) {
      std::string out{letter, ':', '\\'};
      std::string_view rest = native.substr(f.size());
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      for (char c : rest) out.push_back(c == '/' ? '\\' : c);
      return out;
    }
  }
  return std::nullopt;
}

// ---- processes started by this program -------------------------------------------

// What is known of a child: whether it has been reaped and with which status. Shared by
// every handle on it; the last one to go hands an unreaped child to a reaper thread.
// A Windows exit code has 32 bits, a POSIX exit status 8: a stand-in program that exits with
// a wider code leaves it in <world>/exit_codes/<pid> (decimal), read once here.
std::optional<std::int64_t> wide_exit_code(pid_t pid) {
  const std::string path = world::root() + "/exit_codes/" + std::to_string(pid);
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::uint32_t code = 0;
  in >> code;
  // Extraction fails on text that is no number and on values above 32 bits. The file is removed in
  // either case, so a later process with the same pid does not pick up a stale code.
  const bool ok = !in.fail();
  in.close();
  ::unlink(path.c_str());
  if (!ok) return std::nullopt;
  return code;
}

}  // namespace

// Outside the anonymous namespace: Process::Impl holds one, and a unity build includes this
// file, where a member of internal type would draw -Wsubobject-linkage.
struct ChildState {
  // Guards the fields below once the state is shared. It is not recursive, so try_reap must not be
  // called with it held.
  std::mutex mu;
  pid_t pid = 0;
  bool reaped = false;
  // Stays empty while the child runs, and also when its status was collected elsewhere.
  std::optional<std::int64_t> exit;
  // The code given to Process::terminate, which a SIGKILL status cannot carry.
  std::optional<std::uint32_t> terminate_code;

  // Collects the status when the child has ended; true once reaped.
  bool try_reap(bool block) {
    std::lock_guard lock(mu);
    if (reaped) return true;
    int status = 0;
    pid_t r;
    do {
      // With WNOHANG a running child gives 0. The retry on EINTR matters for the blocking form,
      // which a signal can interrupt.
      r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    // Set on failure too: after a wait has collected the child, its pid may be reused, so it must
    // not be waited for again.
    reaped = true;
    if (r < 0) return true;  // already collected elsewhere; the status is lost
    // The order decides the result. A child terminated with code 5 has died of SIGKILL, which
    // alone would read as 128 + 9 = 137, so the stored 5 goes first. For a normal exit the wide
    // code goes before the 8-bit status, in which 259 would show as 3.
    if (terminate_code) exit = *terminate_code;
    else if (WIFEXITED(status)) exit = wide_exit_code(pid).value_or(WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) exit = 128 + WTERMSIG(status);
    return true;
  }

  // Runs when the last handle lets go of the child.
  ~ChildState() {
    if (reaped) return;
    pid_t p = pid;
    int status = 0;
    // Nonzero means the child was collected just now or there is none to wait for; 0 means it
    // still runs.
    if (::waitpid(p, &status, WNOHANG) != 0) return;
    // Still running: collect it when it ends so it does not stay a zombie.
    std::thread([p] {
      // The thread works on a copy of the pid, because this object is gone by the time the child
      // ends.
      int st = 0;
      while (::waitpid(p, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
};

namespace {

// Must be held for each use of the map from children().
std::mutex g_children_mu;
// Children by pid. The pointers are weak so that the map does not keep a child's state alive and
// the handles alone decide when ~ChildState runs.
std::map<pid_t, std::weak_ptr<ChildState>>& children() {
  static std::map<pid_t, std::weak_ptr<ChildState>> map;
  return map;
}

std::shared_ptr<ChildState> find_child(pid_t pid) {
  std::lock_guard lock(g_children_mu);
  auto it = children().find(pid);
  if (it == children().end()) return nullptr;
  auto s = it->second.lock();
  // No handle is left, so the pid no longer stands for a child of this program and may come to
  // mean another process.
  if (!s) children().erase(it);
  return s;
}

std::shared_ptr<ChildState> add_child(pid_t pid) {
  auto s = std::make_shared<ChildState>();
  s->pid = pid;
  std::lock_guard lock(g_children_mu);
  // Replaces an entry left by an earlier child whose pid the system has reused.
  children()[pid] = s;
  return s;
}

// ---- environment blocks -------------------------------------------------------------

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // Each trailing byte carries six bits: U+20AC gives E2 82 AC. block_entries has already
    // replaced unpaired surrogates, so none gets encoded here.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The entries of a block as UTF-8 texts; unpaired surrogates become U+FFFD.
std::vector<std::string> block_entries(const EnvironmentBlock& block) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < block.size(); ++i) {
    std::uint16_t u = block[i];
    if (u == 0) {
      // Each entry ends with a NUL and the block with one more, so A=1 NUL B=2 NUL NUL yields two
      // entries. An empty entry therefore ends the list.
      if (cur.empty()) break;  // the block's closing NUL
      out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next entry is
      // collected.
      cur.clear();
      continue;
    }
    char32_t cp = u;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < block.size() && block[i + 1] >= 0xDC00 && block[i + 1] <= 0xDFFF) {
      // Each half of the pair gives ten bits: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The extra step of i skips the low half.
      cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (block[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      cp = 0xFFFD;
    }
    append_utf8(cur, cp);
  }
  // Keeps a last entry that lacks its NUL.
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Ignores case for ASCII letters; other bytes must be equal.
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lo(x) == lo(y);
         });
}

// The native program for a Windows path: the world's program table, the stand-in
// PowerShell, then the drive table; a text without a drive is used as it is.
IoResult<std::string> native_program(const std::string& application) {
  json facts = posix::read_facts();
  if (auto programs = facts.find("programs"); programs != facts.end() && programs->is_object()) {
    // Scanned entry by entry, because a lookup by key would be case-sensitive while Windows paths
    // are not.
    for (auto it = programs->begin(); it != programs->end(); ++it) {
      if (iequal(it.key(), application) && it->is_string()) return it->get<std::string>();
    }
  }
  if (auto ps = facts.find("powershell"); ps != facts.end() && ps->is_string()) {
    std::string standard = session::system_folder() + "\\WindowsPowerShell\\v1.0\\powershell.exe";
    if (iequal(application, standard)) return ps->get<std::string>();
  }
  return fs::native_path(application);
}

// An empty folder stays empty, which start_impl takes as keeping the current folder. One that is
// missing or not a directory gives kDirectory before anything is started.
IoResult<std::string> native_folder(const std::string& folder) {
  if (folder.empty()) return std::string();
  auto native = fs::native_path(folder);
  if (!native) return std::unexpected(native.error());
  struct stat st {};
  if (::stat(native->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::unexpected(code(win::kDirectory));
  return native;
}

std::string token_json_text(const session::Token& t) {
  json j = json::object();
  // An unset field is written as null, not left out.
  j["elevated"] = t.elevated ? json(*t.elevated) : json(nullptr);
  j["integrity_rid"] = t.integrity_rid ? json(*t.integrity_rid) : json(nullptr);
  return j.dump();
}

}  // namespace

// ---- Process ---------------------------------------------------------------------------

struct Process::Impl {
  // For a process without child state the pid alone is no identity, since the system reuses pids;
  // same_running compares the start time as well.
  std::uint32_t pid = 0;
  std::optional<std::uint64_t> start_time;  // identity of the opened process
  std::shared_ptr<ChildState> child;        // set for a process this program started
};

// Owns the read end of a child's output pipe. The descriptor is -1 before it is set and again
// after read_some has met the end of the output.
struct OutputPipe::Impl {
  int fd = -1;
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
};

// Fills the private parts of OutputPipe and Process, so the functions that start or open processes
// can build handles from a bare descriptor or pid.
struct Starter {
  static OutputPipe pipe(int fd) {
    OutputPipe p;
    p.impl_->fd = fd;
    return p;
  }
  static Process make(std::uint32_t pid, std::shared_ptr<ChildState> child) {
    Process p;
    p.impl_->pid = pid;
    // Read when the handle is made, so a later process with the same pid can be told apart.
    p.impl_->start_time = posix::process_start_time(pid);
    p.impl_->child = std::move(child);
    return p;
  }
};

// The special members are defined here because Impl is complete in this file. A moved-from handle
// has no Impl, so it may be destroyed or assigned to but not queried.
Process::Process() : impl_(std::make_unique<Impl>()) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

IoResult<Process> Process::open(std::uint32_t pid) {
  // The upper bound keeps the pid positive as a pid_t; kill and waitpid give zero and negative
  // values another meaning, such as process groups.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return std::unexpected(code(win::kInvalidParameter));
  auto child = find_child(static_cast<pid_t>(pid));
  // A known child can be opened after it has ended, as its state still holds the exit code. Any
  // other process must be running.
  if (!child && !posix::process_running(pid)) return std::unexpected(code(win::kInvalidParameter));
  return Starter::make(pid, std::move(child));
}

std::uint32_t Process::pid() const { return impl_->pid; }

namespace {

// The opened process is still the one that runs under its id.
bool same_running(std::uint32_t pid, const std::optional<std::uint64_t>& start_time) {
  if (!posix::process_running(pid)) return false;
  auto now = posix::process_start_time(pid);
  // An unknown start time on either side counts as a different process, so terminate does not
  // signal one it cannot identify.
  return now && start_time && *now == *start_time;
}

// A process the world holds in a driver: TerminateProcess is accepted but the process does
// not end (facts key `stuck_on_terminate`: executable names, ASCII case ignored).
bool stuck_on_terminate(std::uint32_t pid) {
  const json facts = posix::read_facts();
  auto names = facts.find("stuck_on_terminate");
  if (names == facts.end() || !names->is_array()) return false;
  auto exe = read_link(proc_dir(pid) + "/exe");
  if (!exe) return false;
  // The marker has to go first: a program whose file was deleted while it runs would otherwise not
  // match its name in the list.
  const std::string name = base_name(strip_deleted(*exe));
  return std::any_of(names->begin(), names->end(), [&](const json& n) {
    return n.is_string() && iequal(n.get<std::string>(), name);
  });
}

// The end of a running process, as TerminateProcess asks for it.
bool end_process(std::uint32_t pid) {
  // Reports success without sending a signal, so the caller sees an accepted request and a process
  // that goes on running.
  if (stuck_on_terminate(pid)) return true;
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

}  // namespace

// An accepted request does not mean the process has ended; use wait for that. A process that has
// already ended gives kAccessDenied, as TerminateProcess does.
IoResult<void> Process::terminate(std::uint32_t exit_code) {
  if (impl_->child) {
    ChildState& c = *impl_->child;
    // Held across the check and the kill. Without it another handle could reap the child in
    // between, and the signal could hit a new process with the same pid.
    std::lock_guard lock(c.mu);
    if (c.reaped || !posix::process_running(impl_->pid)) return std::unexpected(code(win::kAccessDenied));
    if (!end_process(impl_->pid)) return std::unexpected(code(win::kAccessDenied));
    // Still under the lock, so try_reap cannot collect the SIGKILL status before this code is
    // stored.
    c.terminate_code = exit_code;
    return {};
  }
  // There is no child state to hold the pid in place, so the start time is checked just before the
  // signal.
  if (!same_running(impl_->pid, impl_->start_time)) return std::unexpected(code(win::kAccessDenied));
  if (!end_process(impl_->pid)) return std::unexpected(code(win::kAccessDenied));
  return {};
}

// Returns true once the process has ended and false when the timeout passes first. Without a
// timeout it does not return false.
IoResult<bool> Process::wait(std::optional<std::chrono::milliseconds> timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline = timeout ? clock::now() + *timeout : clock::time_point::max();
  if (impl_->child && !timeout) {
    // Wait without collecting, so other handles are not held up by the lock meanwhile.
    siginfo_t info{};
    // If another handle has already collected the child, waitid fails with ECHILD and the loop
    // ends as well.
    while (::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    // The child has ended, so this collects its status without blocking.
    impl_->child->try_reap(false);
    return true;
  }
  while (true) {
    if (impl_->child) {
      // Checked before the deadline, so a zero timeout still tests the process once.
      if (impl_->child->try_reap(false)) return true;
    } else if (!same_running(impl_->pid, impl_->start_time)) {
      return true;
    }
    auto now = clock::now();
    if (now >= deadline) return false;
    // Polls at most 5 ms apart and shortens the last sleep to the time left: 12 ms is slept as
    // about 5, 5 and 2.
    auto step = std::min<clock::duration>(deadline - now, std::chrono::milliseconds(5));
    std::this_thread::sleep_for(step);
  }
}

// Empty for a process this program did not start, for one still running and for a lost status.
std::optional<std::int64_t> Process::exit_code() const {
  if (!impl_->child) return std::nullopt;
  // try_reap takes and releases the lock itself, so it must run before the lock below.
  impl_->child->try_reap(false);
  std::lock_guard lock(impl_->child->mu);
  return impl_->child->exit;
}

// ---- listing ---------------------------------------------------------------------------

IoResult<std::vector<ProcessEntry>> list() {
  DIR* dir = ::opendir("/proc");
  if (!dir) return std::unexpected(code(win::kAccessDenied));
  auto drives = drive_table();
  std::vector<ProcessEntry> out;
  while (dirent* e = ::readdir(dir)) {
    const char* n = e->d_name;
    // In /proc the names made of digits alone are the processes.
    if (!*n || std::strspn(n, "0123456789") != std::strlen(n)) continue;
    std::uint32_t pid = static_cast<std::uint32_t>(std::strtoul(n, nullptr, 10));
    auto exe = read_link(proc_dir(pid) + "/exe");
    // The exe link cannot be read for kernel threads, for processes that have just ended or for
    // those of other users without the rights; they are skipped, not reported as errors.
    if (!exe || !posix::process_running(pid)) continue;
    std::string native = strip_deleted(*exe);
    if (!on_drive(native, drives)) continue;
    out.push_back({pid, base_name(native)});
  }
  ::closedir(dir);
  // readdir promises no order.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return out;
}

IoResult<std::string> image_path(std::uint32_t pid) {
  if (pid == 0 || !posix::process_running(pid)) return std::unexpected(code(win::kInvalidParameter));
  auto exe = read_link(proc_dir(pid) + "/exe");
  // The process runs but its link cannot be read, which is a matter of rights and not of a wrong
  // pid.
  if (!exe) return std::unexpected(code(win::kAccessDenied));
  return windows_path_of(strip_deleted(*exe));
}

bool alive(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  if (auto child = find_child(static_cast<pid_t>(pid))) {
    // An ended child keeps its /proc entry as a zombie until it is collected, so that is tried
    // first.
    if (child->try_reap(false)) return false;
  }
  return posix::process_running(pid);
}

IoResult<std::vector<std::string>> module_names(std::uint32_t pid) {
  if (pid == 0 || !posix::process_running(pid)) return std::unexpected(code(win::kInvalidParameter));
  std::ifstream in(proc_dir(pid) + "/maps");
  if (!in) return std::unexpected(code(win::kAccessDenied));
  std::vector<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    // address perms offset dev inode path
    auto slash = line.find('/');
    // Anonymous mappings and entries such as [heap] have no path and thus no slash.
    if (slash == std::string::npos) continue;
    std::string name = base_name(strip_deleted(line.substr(slash)));
    // A library is mapped in several pieces; its name is listed once, at the place of the first.
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(std::move(name));
  }
  return names;
}

// A path outside the world's drives comes back unchanged in native form, so callers must not
// assume a drive letter. The drive table is built anew on each call.
std::string windows_path_of(std::string_view native) {
  if (auto w = on_drive(native, drive_table())) return *w;
  return std::string(native);
}

// ---- starting --------------------------------------------------------------------------

namespace {

// out_fd: the child's standard output when not -1; null_fd: its standard input and
// error when not -1.
IoResult<Process> start_impl(const StartInfo& info, const std::optional<session::Token>& token, int out_fd = -1,
                             int null_fd = -1) {
  // Paths, arguments and environment are prepared first, then the child is forked, and the call
  // returns once exec has succeeded or its error has come back. Failures up to the fork leave no
  // process behind.
  auto program = native_program(info.application);
  if (!program) return std::unexpected(program.error());
  auto folder = native_folder(info.working_folder);
  if (!folder) return std::unexpected(folder.error());
  if (::access(program->c_str(), F_OK) != 0) {
    // As CreateProcessW: a missing file in an existing folder is 2, a missing folder 3.
    const auto slash = program->rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : program->substr(0, slash);
    struct stat st {};
    const bool folder = ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return std::unexpected(code(folder ? win::kFileNotFound : win::kPathNotFound));
  }

  std::vector<std::string> argv_s = split_command_line(info.command_line);
  // Without a usable command line the application's own name becomes argv[0], as with
  // CreateProcessW.
  if (argv_s.empty() || (argv_s.size() == 1 && argv_s[0].empty())) argv_s = {info.application};
  std::vector<std::string> env_s;
  if (info.environment) {
    env_s = block_entries(*info.environment);
  } else {
    for (char** e = environ; e && *e; ++e) env_s.emplace_back(*e);
  }
  // These point into argv_s and env_s, which must not change from here on. They are built before
  // the fork because allocating in the child could deadlock on a lock another thread held.
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  // err_pipe carries exec's errno back; go_pipe holds the child until its token record
  // exists, so it never runs under the wrong token.
  int err_pipe[2];
  int go_pipe[2] = {-1, -1};
  // Close-on-exec is what signals success: a working execve closes the child's write end, and the
  // parent then reads end of file.
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(spawn_errno(errno));
  // Without a token both ends stay -1 and the child does not wait.
  if (token && ::pipe2(go_pipe, O_CLOEXEC) != 0) {
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    return std::unexpected(spawn_errno(errno));
  }
  const char* prog = program->c_str();
  const char* cwd = folder->empty() ? nullptr : folder->c_str();
  pid_t pid = ::fork();
  if (pid < 0) {
    // Saved because the closes below may overwrite errno.
    int err = errno;
    for (int fd : {err_pipe[0], err_pipe[1], go_pipe[0], go_pipe[1]})
      if (fd >= 0) ::close(fd);
    return std::unexpected(spawn_errno(err));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::close(err_pipe[0]);
    if (go_pipe[0] >= 0) {
      ::close(go_pipe[1]);
      // No byte is ever sent; read returns 0 when the parent closes its end. The child's own copy
      // of the write end had to be closed first, or this would wait forever.
      char b;
      while (::read(go_pipe[0], &b, 1) < 0 && errno == EINTR) {
      }
    }
    int err = 0;
    // dup2 leaves the copy without close-on-exec, so it survives exec while the original
    // descriptor is closed there.
    if (out_fd >= 0 && ::dup2(out_fd, STDOUT_FILENO) < 0) err = errno;
    if (err == 0 && null_fd >= 0 && (::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(null_fd, STDERR_FILENO) < 0))
      err = errno;
    // The value -1, which is no errno, marks a missing working folder. A plain ENOENT would look
    // to the parent like a missing program.
    if (err == 0 && cwd && ::chdir(cwd) != 0) err = errno == ENOENT || errno == ENOTDIR ? -1 : errno;
    if (err == 0) {
      ::execve(prog, argv.data(), envp.data());
      // Reached when execve has failed; on success it does not return.
      err = errno;
    }
    // So few bytes go into a pipe in one piece, so the parent reads a whole int or nothing.
    while (::write(err_pipe[1], &err, sizeof err) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  auto state = add_child(pid);
  if (token) {
    ::close(go_pipe[0]);
    // Must be complete before the write end is closed on the next line, since that close lets the
    // child run.
    posix::write_token_record(static_cast<std::uint32_t>(pid), json::parse(token_json_text(*token)));
    ::close(go_pipe[1]);
  }
  int child_err = 0;
  ssize_t got;
  do {
    // Blocks until exec succeeds or the child reports. The parent's own write end is already
    // closed; if it were open, end of file would not arrive.
    got = ::read(err_pipe[0], &child_err, sizeof child_err);
  } while (got < 0 && errno == EINTR);
  ::close(err_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof child_err)) {
    // The child is about to call _exit, so this blocking wait is short and leaves no zombie.
    state->try_reap(true);
    if (child_err == -1) return std::unexpected(code(win::kDirectory));
    return std::unexpected(spawn_errno(child_err));
  }
  return Starter::make(static_cast<std::uint32_t>(pid), std::move(state));
}

}  // namespace

IoResult<Process> start(const StartInfo& info) {
  // Callers get errors as values, so a failed allocation becomes one too.
  try {
    return start_impl(info, std::nullopt);
  } catch (const std::bad_alloc&) {
    return std::unexpected(code(win::kNotEnoughMemory));
  }
}

// Redirects standard output alone; input and error stay those of this program. An existing file is
// emptied, and a link as the last part of the path is refused.
IoResult<Process> start_with_output(const StartInfo& info, std::string_view output_file) {
  auto native = fs::native_path(output_file);
  if (!native) return std::unexpected(native.error());
  const int fd = ::open(native->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(fs::detail::from_errno(errno, *native, fs::detail::ErrnoContext::Open));
  try {
    // The child has its own copy of the descriptor, so this one is closed whether or not the start
    // succeeded.
    auto started = start_impl(info, std::nullopt, fd);
    ::close(fd);
    return started;
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return std::unexpected(code(win::kNotEnoughMemory));
  }
}

OutputPipe::OutputPipe() : impl_(std::make_unique<Impl>()) {}
OutputPipe::OutputPipe(OutputPipe&&) noexcept = default;
OutputPipe& OutputPipe::operator=(OutputPipe&&) noexcept = default;
OutputPipe::~OutputPipe() = default;

// False means the output has ended and true that more may come, even if nothing was read. Text can
// be appended in the same call that returns false, so look at the buffer in both cases.
IoResult<bool> OutputPipe::read_some(std::string& into, std::chrono::milliseconds wait) {
  if (impl_->fd < 0) return false;
  pollfd p{impl_->fd, POLLIN, 0};
  int ready;
  do {
    // poll takes an int and waits forever on a negative value, so a negative wait becomes 0 and a
    // huge one INT_MAX.
    ready = ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, INT_MAX)));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return std::unexpected(code(win::kBrokenPipe));
  if (ready == 0) return true;
  // Non-blocking from here: take what is there and stop when the pipe is empty.
  char buffer[65536];
  // Relies on the O_NONBLOCK that start_piped sets; on a blocking descriptor the read after the
  // last byte would hang.
  while (true) {
    const ssize_t got = ::read(impl_->fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    // End of file comes when each copy of the write end is closed, including those inherited by
    // the child's own children.
    if (got == 0) {
      ::close(impl_->fd);
      // Later calls then return false at once, and the destructor does not close the number again.
      impl_->fd = -1;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return std::unexpected(code(win::kBrokenPipe));
  }
}

IoResult<PipedProcess> start_piped(const StartInfo& info) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(spawn_errno(errno));
  // As standard input it gives end of file at once, and as standard error it discards what is
  // written.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  auto close_all = [&] {
    for (int fd : {out[0], out[1], null_fd})
      if (fd >= 0) ::close(fd);
  };
  if (null_fd < 0) {
    const int err = errno;
    close_all();
    return std::unexpected(spawn_errno(err));
  }
  try {
    // Both descriptors are closed here after the start. A write end left open in this program
    // would keep read_some from seeing the end of the output.
    auto started = start_impl(info, std::nullopt, out[1], null_fd);
    ::close(out[1]);
    ::close(null_fd);
    if (!started) {
      ::close(out[0]);
      return std::unexpected(started.error());
    }
    ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
    // The read end passes to the OutputPipe, which closes it from now on.
    return PipedProcess{std::move(*started), Starter::pipe(out[0])};
  } catch (const std::bad_alloc&) {
    close_all();
    return std::unexpected(code(win::kNotEnoughMemory));
  }
}

IoResult<Process> start_with_token(std::uint32_t token_owner, const StartInfo& info) {
  try {
    // The token is taken from the process token_owner; start_impl records it for the new child
    // before that child reaches exec.
    auto token = session::duplicate_primary_token(token_owner);
    if (!token) return std::unexpected(token.error());
    return start_impl(info, *token);
  } catch (const std::bad_alloc&) {
    return std::unexpected(code(win::kNotEnoughMemory));
  }
}

IoResult<std::string> own_executable() {
  auto exe = read_link("/proc/self/exe");
  if (!exe) return std::unexpected(code(win::kAccessDenied));
  return windows_path_of(strip_deleted(*exe));
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  // The first entry is the program's name. Empty arguments are kept, as each one ends with its own
  // NUL.
  if (!args.empty()) args.erase(args.begin());
  return args;
}

// ---- remote library load ------------------------------------------------------------

std::expected<RemoteLoad, RemoteError> load_library(std::uint32_t pid, std::string_view library,
                                                    std::chrono::milliseconds wait) {
  // Pairs an error code with the step of the Windows remote load that it stands for.
  auto fail = [](RemoteStep step, std::int32_t c) { return std::unexpected(RemoteError{step, code(c)}); };
  if (pid == 0 || !posix::process_running(pid)) return fail(RemoteStep::OpenProcess, win::kInvalidParameter);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(RemoteStep::CreateRemoteThread, win::kNotEnoughMemory);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string name = "ruvo-standin-" + std::to_string(pid);
  // The first byte of sun_path stays NUL, which on Linux means an abstract name without a file.
  // The name is at most 13 + 10 bytes and fits.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  // An abstract name is not NUL-terminated, so the length must be exact: for pid 42 it is the
  // offset of sun_path + 1 + 15.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  // A process that answers no load requests is treated as one that refuses remote threads.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return fail(RemoteStep::CreateRemoteThread, win::kAccessDenied);
  }
  json req{{"library", std::string(library)}};
  // The native path is added if the name can be translated; otherwise the request goes out with
  // the library name alone.
  if (auto native = fs::native_path(library)) req["native"] = *native;
  // The newline ends the request, just as one ends the answer.
  std::string msg = req.dump() + "\n";
  std::size_t sent = 0;
  while (sent < msg.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end this
    // program. send may take part of the text, hence the loop.
    ssize_t w = ::send(fd, msg.data() + sent, msg.size() - sent, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return fail(RemoteStep::WriteProcessMemory, win::kAccessDenied);
    }
    sent += static_cast<std::size_t>(w);
  }
  using clock = std::chrono::steady_clock;
  // The time for connecting and sending is not counted against the wait.
  const auto deadline = clock::now() + wait;
  std::string answer;
  while (answer.find('\n') == std::string::npos) {
    // Rounded up, so 0.4 ms left polls for 1 ms instead of ending early as 0.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) {
      ::close(fd);
      return RemoteLoad::TimedOut;
    }
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (r < 0 && errno == EINTR) continue;
    // Goes back to the deadline check, which reports the timeout.
    if (r == 0) continue;
    char buf[64];
    ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the process went away before its thread answered
    answer.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // Any other answer counts as a failed load, as does an empty one from a process that ended
  // first.
  return answer.starts_with("loaded") ? RemoteLoad::Loaded : RemoteLoad::ReturnedNull;
}

}  // namespace ruvo::os::process
