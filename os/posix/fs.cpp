// The file system as the launcher expects Windows to behave, on POSIX calls.
//
// Emulated Windows facts: the read-only attribute is the owner's write permission bit and
// is enforced here (root would otherwise write through it); symbolic links are reparse
// points; folders are never replaced by a rename; times are FILETIMEs. Not emulated: case
// insensitivity and file sharing locks (the fault hooks stand in for sharing violations).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include "os/fs.h"
#include "os/posix/fs_internal.h"

namespace ruvo::os::fs {

using detail::ErrnoContext;
using detail::from_errno;

namespace {

// Each path operation resolves the caller's Windows-style path with native_path, works through
// POSIX calls, and turns a failed errno into the Windows error a caller expects. The fault table
// is asked before the real call, so an injected failure leaves by the same error path as a real
// one. Whole-file helpers and the File class share open_native, read_fd and write_fd, which hold
// the open rules and the retry loops. Windows refusals that POSIX would not make, such as
// read-only targets, are decided by a stat before the change. errno must be used or saved before
// another call can overwrite it.
constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;

// For refusals decided here by a Windows rule, where no system call failed and there is no errno
// to translate.
std::unexpected<IoError> fail(std::int32_t code) { return std::unexpected(IoError::from_code(code)); }

// The path matters for ENOENT: from_errno looks at its parent folder to choose between a missing
// file and a missing path. The context changes the answer for EEXIST and ENOTDIR. Calls that have
// just a descriptor pass an empty path.
std::unexpected<IoError> fail_errno(int err, const std::string& native,
                                    ErrnoContext context = ErrnoContext::Other) {
  return std::unexpected(from_errno(err, native, context));
}

// The fault check for `op` first, then the path's native form.
IoResult<std::string> enter(FaultOp op, std::string_view path) {
  // Asked before the path is resolved, so an injected fault wins over an invalid path.
  if (auto fault = detail::take_fault(op, path)) return std::unexpected(*fault);
  return native_path(path);
}

// Counts 100 ns ticks from the Unix epoch, then shifts to the FILETIME epoch; finer digits are
// dropped. For example, 1 s and 250 ns is 10,000,002 ticks after 1970. A time before 1970 has
// negative seconds with positive nanoseconds: -1 s and 500,000,000 ns gives -5,000,000 ticks.
FileTime to_file_time(const struct timespec& ts) {
  // Beyond these bounds the FILETIME range ends anyway.
  constexpr std::int64_t max_seconds = std::numeric_limits<std::int64_t>::max() / TICKS_PER_SECOND - 1;
  // Without the clamp the multiplication below could overflow. The one second taken off
  // max_seconds leaves room for the nanosecond part.
  const std::int64_t seconds = std::clamp<std::int64_t>(ts.tv_sec, -max_seconds, max_seconds);
  const std::int64_t since_unix = seconds * TICKS_PER_SECOND + ts.tv_nsec / 100;
  const std::int64_t epoch = static_cast<std::int64_t>(UNIX_EPOCH_AS_FILETIME);
  // FILETIME has no negative values, so anything before its epoch becomes 0.
  if (since_unix < -epoch) return 0;
  // Compared by subtraction because epoch + since_unix could itself overflow.
  if (since_unix > std::numeric_limits<std::int64_t>::max() - epoch) {
    return static_cast<FileTime>(std::numeric_limits<std::int64_t>::max());
  }
  return static_cast<FileTime>(epoch + since_unix);
}

// The inverse of to_file_time, exact to the 100 ns tick.
struct timespec from_file_time(FileTime time) {
  // Capped so that the signed cast below cannot turn a very large time into a negative one.
  const auto clamped = std::min<FileTime>(time, std::numeric_limits<std::int64_t>::max());
  const std::int64_t since_unix =
      static_cast<std::int64_t>(clamped) - static_cast<std::int64_t>(UNIX_EPOCH_AS_FILETIME);
  std::int64_t seconds = since_unix / TICKS_PER_SECOND;
  std::int64_t rest = since_unix % TICKS_PER_SECOND;
  // C++ division rounds toward zero, but tv_nsec must not be negative. One tick before 1970 gives
  // seconds 0 and rest -1; this turns it into -1 s and 9,999,999 ticks, which is 999,999,900 ns.
  if (rest < 0) {
    rest += TICKS_PER_SECOND;
    --seconds;
  }
  struct timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

// Group and other bits do not count: mode 0464 is read-only although the group may write.
bool readonly_mode(mode_t mode) { return (mode & S_IWUSR) == 0; }

// What this reports for a link depends on the caller's stat call: after lstat it describes the
// link, after stat the target, and then is_reparse_point is false. Permission bits of a link carry
// no meaning, so a link is not reported as read-only. Size is 0 for everything but regular files.
Metadata metadata_of(const struct stat& st) {
  Metadata m;
  m.is_dir = S_ISDIR(st.st_mode);
  m.is_file = S_ISREG(st.st_mode);
  m.is_reparse_point = S_ISLNK(st.st_mode);
  m.readonly = !m.is_reparse_point && readonly_mode(st.st_mode);
  m.size = m.is_file ? static_cast<std::uint64_t>(st.st_size) : 0;
  m.last_write = to_file_time(st.st_mtim);
  return m;
}

// True when `native` names an existing regular file with the read-only attribute.
bool is_readonly_file(const std::string& native, bool follow) {
  struct stat st{};
  // A failed stat gives false, so a missing file is not refused here and the later open reports
  // the real error.
  const int rc = follow ? ::stat(native.c_str(), &st) : ::lstat(native.c_str(), &st);
  return rc == 0 && S_ISREG(st.st_mode) && readonly_mode(st.st_mode);
}

// The parent folder of a native path, for flushing a rename to disk.
std::string native_parent(const std::string& native) {
  // "a/b/c" gives "a/b", "/x" gives "/", and "x" gives ".". For "/" and "." the result equals the
  // input, which make_dirs uses to stop climbing.
  auto slash = native.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return native.substr(0, slash);
}

// Flushes the folder entry itself, since syncing a file does not make its new name durable.
// Failures are ignored: the rename has already taken place by then.
void sync_folder(const std::string& native_folder) {
  const int fd = ::open(native_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Opens with the Windows rules of `mode`; returns the descriptor.
IoResult<int> open_native(const std::string& native, OpenMode mode) {
  // Close-on-exec keeps the descriptor from being inherited by programs this process starts.
  int flags = O_CLOEXEC;
  ErrnoContext context = ErrnoContext::Open;
  switch (mode) {
    case OpenMode::Read:
      flags |= O_RDONLY;
      break;
    case OpenMode::Write:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case OpenMode::CreateNew:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      context = ErrnoContext::CreateNew;
      break;
    case OpenMode::Append:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case OpenMode::ReadWrite:
      flags |= O_RDWR | O_CREAT;
      break;
  }
  // Must come before the open, because O_TRUNC would already have emptied the file. CreateNew is
  // left out so that an existing read-only file gives "exists" and not "access denied".
  if (mode != OpenMode::Read && mode != OpenMode::CreateNew && is_readonly_file(native, true)) {
    return fail(win::kAccessDenied);
  }
  int fd = -1;
  // A signal can interrupt an open that blocks, and that is not a failure. Mode 0666 is narrowed
  // by the process umask.
  do {
    fd = ::open(native.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail_errno(errno, native, context);
  struct stat st{};
  // POSIX lets a folder be opened for reading, so only this check stops OpenMode::Read from
  // returning a folder's descriptor. The writing modes already fail in open with EISDIR.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);  // a folder opened as a file
    return fail(win::kAccessDenied);
  }
  return fd;
}

// The kernel may accept only part of the data: if 4 of 10 bytes are taken, the loop continues with
// the other 6. Empty input succeeds without a call. After an error, earlier parts may already be
// in the file.
IoResult<void> write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno, {});
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Makes one successful read, which may return less than asked for; 0 means the end of the file.
// Callers that need more must loop.
IoResult<std::size_t> read_fd(int fd, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail_errno(errno, {});
  }
}

// Reads until the end, or fails once more than `limit` bytes are there.
IoResult<std::string> read_all(std::string_view path, std::uint64_t limit) {
  auto native = enter(FaultOp::Open, path);
  if (!native) return std::unexpected(native.error());
  // Both faults are checked before the open, so there is no descriptor to close on this return.
  if (auto fault = detail::take_fault(FaultOp::Read, path)) return std::unexpected(*fault);
  auto fd = open_native(*native, OpenMode::Read);
  if (!fd) return std::unexpected(fd.error());
  std::string out;
  struct stat st{};
  // The size is only a hint for the allocation; some files report 0 and still have content, so the
  // loop below reads until the end regardless. Capping it at the limit avoids reserving memory for
  // a file that will be rejected.
  if (::fstat(*fd, &st) == 0 && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(st.st_size, limit) + 1));
  }
  char buffer[65536];
  for (;;) {
    auto n = read_fd(*fd, buffer, sizeof buffer);
    if (!n) {
      ::close(*fd);
      return std::unexpected(n.error());
    }
    if (*n == 0) break;
    out.append(buffer, *n);
    // Exactly `limit` bytes pass: with a limit of 10, a file of 10 bytes is returned and one of 11
    // fails. Checking inside the loop also bounds memory to the limit plus one buffer.
    if (out.size() > limit) {
      ::close(*fd);
      return std::unexpected(IoError::from_kind(
          ErrorKind::InvalidData, "file is larger than " + std::to_string(limit) + " bytes"));
    }
  }
  ::close(*fd);
  return out;
}

IoResult<void> write_with(std::string_view path, std::string_view bytes, OpenMode mode) {
  auto native = enter(FaultOp::Open, path);
  if (!native) return std::unexpected(native.error());
  auto fd = open_native(*native, mode);
  if (!fd) return std::unexpected(fd.error());
  IoResult<void> result;
  // The file is open by now, and truncated in Write mode, so this fault leaves it as a failed
  // first write would. The error is kept in result so that the descriptor still gets closed.
  if (auto fault = detail::take_fault(FaultOp::Write, path)) {
    result = std::unexpected(*fault);
  } else {
    result = write_fd(*fd, bytes);
  }
  // Some file systems report a failed write only at close. An earlier error is kept, as it is the
  // cause.
  if (::close(*fd) != 0 && result) result = fail_errno(errno, *native);
  return result;
}

// Tries the deepest folder first and climbs only on ENOENT. With /a present, asking for /a/b/c
// fails once, creates /a/b through the recursion, then creates c on the second try.
IoResult<void> make_dirs(const std::string& native) {
  if (::mkdir(native.c_str(), 0777) == 0) return {};
  const int err = errno;
  struct stat st{};
  if (err == EEXIST) {
    // stat follows links, so a link to a folder counts as the folder being there, while a file of
    // that name is an error.
    if (::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail_errno(err, native, ErrnoContext::CreateDir);
  }
  if (err != ENOENT) return fail_errno(err, native, ErrnoContext::CreateDir);
  const std::string up = native_parent(native);
  // The root and "." are their own parents, so without this the recursion would not end.
  if (up == native) return fail_errno(err, native, ErrnoContext::CreateDir);
  if (auto made = make_dirs(up); !made) return made;
  if (::mkdir(native.c_str(), 0777) == 0) return {};
  // Another process may have created the folder since the first try, which is as good as creating
  // it here.
  if (errno == EEXIST && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return fail_errno(errno, native, ErrnoContext::CreateDir);
}

// Empties the folder open as `dir_fd` (which it takes over) and everything below it.
// Links are unlinked, never followed; the read-only attribute does not protect anything
// inside a tree being removed, as with Windows' tree removal.
IoResult<void> empty_folder(int dir_fd, const std::string& native) {
  struct stat self{};
  // Entries cannot be unlinked from a folder without write permission. A failed chmod is not
  // reported here; the unlinks below will show it.
  if (::fstat(dir_fd, &self) == 0 && (self.st_mode & S_IWUSR) == 0) {
    ::fchmod(dir_fd, self.st_mode | S_IWUSR);
  }
  DIR* dir = ::fdopendir(dir_fd);
  // On success the DIR owns dir_fd and closedir closes it. On failure it is still ours, and errno
  // is saved because close may change it.
  if (!dir) {
    const int err = errno;
    ::close(dir_fd);
    return fail_errno(err, native);
  }
  IoResult<void> result;
  while (result) {
    // readdir returns null both at the end and on failure; only an errno that was cleared
    // beforehand tells them apart.
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) result = fail_errno(errno, native);
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = native + "/" + name;
    struct stat st{};
    // Entries are reached through the open folder, so renaming a folder above does not redirect
    // the removal. The joined text in child serves only for error translation.
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that has vanished in the meantime is already what the removal wants.
      if (errno != ENOENT) result = fail_errno(errno, child);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW makes this fail if the folder was replaced by a link after the check above, so
      // the link's target is not emptied.
      const int child_fd = ::openat(::dirfd(dir), name.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child_fd < 0) {
        result = fail_errno(errno, child);
        continue;
      }
      // The callee closes child_fd on every return. Each level of nesting keeps one descriptor
      // open, so the depth that can be removed is bounded by the descriptor limit.
      result = empty_folder(child_fd, child);
      if (result && ::unlinkat(::dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        result = fail_errno(errno, child, ErrnoContext::RemoveDir);
      }
    } else if (::unlinkat(::dirfd(dir), name.c_str(), 0) != 0 && errno != ENOENT) {
      result = fail_errno(errno, child);
    }
  }
  ::closedir(dir);
  return result;
}

IoResult<void> rename_native(const std::string& from, const std::string& to) {
  struct stat st{};
  // lstat, so that a link is moved as a link, even when it points to a folder.
  if (::lstat(from.c_str(), &st) != 0) return fail_errno(errno, from, ErrnoContext::Rename);
  if (S_ISDIR(st.st_mode)) {
    // A plain POSIX rename would replace an empty folder at the target. With this flag the kernel
    // refuses any existing target in one step, and EEXIST becomes kAlreadyExists.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return fail_errno(errno, to, ErrnoContext::Rename);
    // A file system without RENAME_NOREPLACE: check, then rename (not atomic).
    struct stat existing{};
    if (::lstat(to.c_str(), &existing) == 0) return fail(win::kAlreadyExists);
  } else {
    // POSIX rename ignores the target file's own permissions, so the read-only rule has to be
    // applied by hand. A missing target, a writable file or a link passes, and rename then
    // replaces what is there.
    struct stat target{};
    if (::lstat(to.c_str(), &target) == 0 &&
        (S_ISDIR(target.st_mode) || (S_ISREG(target.st_mode) && readonly_mode(target.st_mode)))) {
      return fail(win::kAccessDenied);  // MoveFileEx replaces neither
    }
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return fail_errno(errno, to, ErrnoContext::Rename);
  return {};
}

}  // namespace

// Follows links, so the result describes the target and a dangling link is an error.
IoResult<Metadata> metadata(std::string_view path) {
  auto native = enter(FaultOp::Metadata, path);
  if (!native) return std::unexpected(native.error());
  struct stat st{};
  if (::stat(native->c_str(), &st) != 0) return fail_errno(errno, *native);
  return metadata_of(st);
}

// Describes the link itself, so a dangling link succeeds.
IoResult<Metadata> symlink_metadata(std::string_view path) {
  auto native = enter(FaultOp::Metadata, path);
  if (!native) return std::unexpected(native.error());
  struct stat st{};
  if (::lstat(native->c_str(), &st) != 0) return fail_errno(errno, *native);
  return metadata_of(st);
}

IoResult<std::string> read(std::string_view path) {
  // A limit no string can reach, so the size check in read_all does not fire.
  return read_all(path, std::numeric_limits<std::uint64_t>::max() - 1);
}

IoResult<std::string> read_limited(std::string_view path, std::uint64_t max_bytes) {
  return read_all(path, max_bytes);
}

IoResult<void> write(std::string_view path, std::string_view bytes) {
  return write_with(path, bytes, OpenMode::Write);
}

// O_EXCL refuses any existing name, including a dangling link.
IoResult<void> write_new(std::string_view path, std::string_view bytes) {
  return write_with(path, bytes, OpenMode::CreateNew);
}

IoResult<void> append(std::string_view path, std::string_view bytes) {
  return write_with(path, bytes, OpenMode::Append);
}

// Builds the new content under tmp_path and renames it over path, so a reader of path sees the old
// content or the new, not a mixture. Both paths must be on one file system, or the rename fails
// with kNotSameDevice. The inner calls ask for their own faults on tmp_path, in addition to the
// Write fault on path.
IoResult<void> write_atomic(std::string_view path, std::string_view tmp_path, std::string_view bytes) {
  if (auto fault = detail::take_fault(FaultOp::Write, path)) return std::unexpected(*fault);
  auto native = native_path(path);
  if (!native) return std::unexpected(native.error());
  auto native_tmp = native_path(tmp_path);
  if (!native_tmp) return std::unexpected(native_tmp.error());
  {
    // Removed as a link when it is one; a folder of that name makes this fail.
    if (auto stale = remove_file(tmp_path); !stale && stale.error().kind != ErrorKind::NotFound) {
      return stale;
    }
    // CreateNew guarantees a fresh file; one that appeared after the removal above makes this fail
    // instead of being overwritten.
    auto file = File::open(tmp_path, OpenMode::CreateNew);
    if (!file) return std::unexpected(file.error());
    IoResult<void> written = file->write_all(bytes);
    // Must precede the rename, or a crash could leave the final name pointing at data that never
    // reached the disk.
    if (written) written = file->sync();
    // Closed explicitly because the destructor drops a close error.
    if (written) written = file->close();
    if (!written) {
      ::unlink(native_tmp->c_str());
      return written;
    }
  }
  // Also fails when path is a read-only file or a folder, by the rules in rename_native.
  if (auto renamed = rename(tmp_path, path); !renamed) {
    ::unlink(native_tmp->c_str());  // the old file stays as it was
    return renamed;
  }
  sync_folder(native_parent(*native));
  return {};
}

IoResult<void> create_dir(std::string_view path) {
  auto native = enter(FaultOp::CreateDir, path);
  if (!native) return std::unexpected(native.error());
  if (::mkdir(native->c_str(), 0777) != 0) return fail_errno(errno, *native, ErrnoContext::CreateDir);
  return {};
}

// Succeeds when the folder already exists, unlike create_dir. The fault is asked once for the full
// path, not for each parent created on the way.
IoResult<void> create_dir_all(std::string_view path) {
  auto native = enter(FaultOp::CreateDir, path);
  if (!native) return std::unexpected(native.error());
  return make_dirs(*native);
}

IoResult<void> remove_file(std::string_view path) {
  auto native = enter(FaultOp::Remove, path);
  if (!native) return std::unexpected(native.error());
  struct stat st{};
  if (::lstat(native->c_str(), &st) != 0) return fail_errno(errno, *native);
  if (S_ISDIR(st.st_mode)) return fail(win::kAccessDenied);
  // unlink checks the folder's permissions, not the file's, so a read-only file would otherwise be
  // deleted. A link is not a regular file here and can be removed even when its target is
  // read-only.
  if (S_ISREG(st.st_mode) && readonly_mode(st.st_mode)) return fail(win::kAccessDenied);
  if (::unlink(native->c_str()) != 0) return fail_errno(errno, *native);
  return {};
}

IoResult<void> remove_dir(std::string_view path) {
  auto native = enter(FaultOp::Remove, path);
  if (!native) return std::unexpected(native.error());
  struct stat st{};
  if (::lstat(native->c_str(), &st) != 0) return fail_errno(errno, *native, ErrnoContext::RemoveDir);
  if (S_ISLNK(st.st_mode)) {
    // A link to a folder is removed like a folder; a link to a file is not a folder.
    struct stat target{};
    // When the target is missing, stat fails and the dangling link is removed.
    if (::stat(native->c_str(), &target) == 0 && !S_ISDIR(target.st_mode)) {
      return fail(win::kDirectory);
    }
    if (::unlink(native->c_str()) != 0) return fail_errno(errno, *native, ErrnoContext::RemoveDir);
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return fail(win::kDirectory);
  if (readonly_mode(st.st_mode)) return fail(win::kAccessDenied);
  if (::rmdir(native->c_str()) != 0) return fail_errno(errno, *native, ErrnoContext::RemoveDir);
  return {};
}

// Not atomic: after a failure, whatever was removed before it stays removed. Unlike remove_dir, a
// read-only top folder is no obstacle, since empty_folder restores its write bit.
IoResult<void> remove_dir_all(std::string_view path) {
  auto native = enter(FaultOp::Remove, path);
  if (!native) return std::unexpected(native.error());
  struct stat st{};
  if (::lstat(native->c_str(), &st) != 0) return fail_errno(errno, *native, ErrnoContext::RemoveDir);
  // Only the link goes; the tree it points to is left alone.
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(native->c_str()) != 0) return fail_errno(errno, *native);
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return fail(win::kDirectory);
  const int fd = ::open(native->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail_errno(errno, *native, ErrnoContext::RemoveDir);
  if (auto emptied = empty_folder(fd, *native); !emptied) return emptied;
  if (::rmdir(native->c_str()) != 0) return fail_errno(errno, *native, ErrnoContext::RemoveDir);
  return {};
}

IoResult<void> rename(std::string_view from, std::string_view to) {
  // FaultOp::Rename can match either end of the move, while RenameFrom matches the source alone.
  if (auto fault = detail::take_fault(FaultOp::Rename, from)) return std::unexpected(*fault);
  if (auto fault = detail::take_fault(FaultOp::RenameFrom, from)) return std::unexpected(*fault);
  if (auto fault = detail::take_fault(FaultOp::Rename, to)) return std::unexpected(*fault);
  auto native_from = native_path(from);
  if (!native_from) return std::unexpected(native_from.error());
  auto native_to = native_path(to);
  if (!native_to) return std::unexpected(native_to.error());
  return rename_native(*native_from, *native_to);
}

IoResult<void> copy_file(std::string_view from, std::string_view to) {
  auto native_from = enter(FaultOp::Open, from);
  if (!native_from) return std::unexpected(native_from.error());
  if (auto fault = detail::take_fault(FaultOp::Read, from)) return std::unexpected(*fault);
  auto native_to = enter(FaultOp::Open, to);
  if (!native_to) return std::unexpected(native_to.error());
  // All four faults are asked before anything is opened, so an injected failure leaves an existing
  // destination untouched.
  if (auto fault = detail::take_fault(FaultOp::Write, to)) return std::unexpected(*fault);

  auto in = open_native(*native_from, OpenMode::Read);
  if (!in) return std::unexpected(in.error());
  struct stat source{};
  ::fstat(*in, &source);
  auto out = open_native(*native_to, OpenMode::Write);
  if (!out) {
    ::close(*in);
    return std::unexpected(out.error());
  }
  IoResult<void> result;
  char buffer[65536];
  for (;;) {
    auto n = read_fd(*in, buffer, sizeof buffer);
    if (!n) {
      result = std::unexpected(n.error());
      break;
    }
    if (*n == 0) break;
    if (result = write_fd(*out, std::string_view(buffer, *n)); !result) break;
  }
  // Done after the last write, because writing would set the modification time again. Access time
  // is left out, and failures here do not fail the copy.
  if (result) {
    // CopyFile carries the last-write time and the attributes over.
    const struct timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
    ::futimens(*out, times);
    // Clears all write bits, so a destination created as 0664 ends as 0444. The descriptor that is
    // already open is not affected.
    if (readonly_mode(source.st_mode)) {
      struct stat st{};
      if (::fstat(*out, &st) == 0) ::fchmod(*out, st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
    }
  }
  ::close(*in);
  if (::close(*out) != 0 && result) result = fail_errno(errno, *native_to);
  return result;
}

// Entries describe links themselves, not their targets, and "." and ".." are left out. A failure
// of the listing itself is returned even with Unreadable::Skip, which covers single entries only.
IoResult<std::vector<DirEntry>> read_dir(std::string_view path, Unreadable unreadable) {
  auto native = enter(FaultOp::Open, path);
  if (!native) return std::unexpected(native.error());
  const int fd = ::open(native->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail_errno(errno, *native, ErrnoContext::ReadDir);
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return fail_errno(err, *native, ErrnoContext::ReadDir);
  }
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) {
        const int err = errno;
        ::closedir(dir);
        return fail_errno(err, *native, ErrnoContext::ReadDir);
      }
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    // Built from the caller's path, not the native one, so fault rules match the text the caller
    // uses.
    std::optional<IoError> failure = detail::take_fault(FaultOp::ListEntry, join(path, name));
    if (!failure && ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      failure = from_errno(err, *native + "/" + name, ErrnoContext::Other);
    }
    if (failure) {
      // An entry removed while listing is simply not listed; any other failure would hide
      // the entry from a caller that has to see everything (a copy would miss a file).
      if (failure->kind == ErrorKind::NotFound || unreadable == Unreadable::Skip) continue;
      ::closedir(dir);
      return std::unexpected(*failure);
    }
    entries.push_back(DirEntry{std::move(name), metadata_of(st)});
  }
  ::closedir(dir);
  // readdir gives no fixed order. Names compare by character code, so "B" comes before "a".
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

IoResult<void> set_readonly(std::string_view path, bool readonly) {
  auto native = enter(FaultOp::Write, path);
  if (!native) return std::unexpected(native.error());
  struct stat st{};
  if (::stat(native->c_str(), &st) != 0) return fail_errno(errno, *native);
  // Setting takes write permission from everyone, but clearing returns it to the owner only: 0664
  // becomes 0444 and then 0644.
  const mode_t mode = readonly ? (st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (st.st_mode | S_IWUSR);
  // The mask drops the file type bits that st_mode also carries.
  if (::chmod(native->c_str(), mode & 07777) != 0) return fail_errno(errno, *native);
  return {};
}

IoResult<void> set_last_write(std::string_view path, FileTime time) {
  auto native = enter(FaultOp::Write, path);
  if (!native) return std::unexpected(native.error());
  // The first entry is the access time, which UTIME_OMIT leaves unchanged.
  const struct timespec times[2] = {{0, UTIME_OMIT}, from_file_time(time)};
  if (::utimensat(AT_FDCWD, native->c_str(), times, 0) != 0) return fail_errno(errno, *native);
  return {};
}

IoResult<void> create_symlink(std::string_view target, std::string_view link) {
  auto native_link = enter(FaultOp::Write, link);
  if (!native_link) return std::unexpected(native_link.error());
  // A relative target stays relative to the link's folder, as on Windows.
  auto native_target = native_path(target);
  if (!native_target) return std::unexpected(native_target.error());
  // The target need not exist. A taken link name gives kAlreadyExists.
  if (::symlink(native_target->c_str(), native_link->c_str()) != 0) {
    return fail_errno(errno, *native_link);
  }
  return {};
}

IoResult<std::uint64_t> free_space(std::string_view path) {
  auto native = enter(FaultOp::Metadata, path);
  if (!native) return std::unexpected(native.error());
  struct statvfs vfs{};
  if (::statvfs(native->c_str(), &vfs) != 0) return fail_errno(errno, *native);
  // f_bavail counts the blocks open to ordinary users, without the root reserve, in units of
  // f_frsize: 1,000 blocks of 4,096 bytes give 4,096,000.
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

// ---- File ----

struct File::Impl {
  // -1 once closed; otherwise owned by this Impl alone.
  int fd = -1;
  std::string path;  // as the caller named it, for the fault hooks
  // A close error is lost here, so a writer that must know calls File::close first.
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
};

IoResult<File> File::open(std::string_view path, OpenMode mode) {
  auto native = enter(FaultOp::Open, path);
  if (!native) return std::unexpected(native.error());
  auto fd = open_native(*native, mode);
  if (!fd) return std::unexpected(fd.error());
  File file;
  file.impl_ = std::make_unique<Impl>();
  file.impl_->fd = *fd;
  file.impl_->path = std::string(path);
  return file;
}

// Defaulted here because Impl is complete only in this file, which destroying it requires. A
// moved-from File has no impl_, and the checks below answer that with kInvalidHandle.
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
File::~File() = default;

IoResult<std::size_t> File::read(std::span<char> buffer) {
  // After close() impl_ is still there with descriptor -1; the kernel then answers EBADF, which
  // also becomes kInvalidHandle.
  if (!impl_) return fail(win::kInvalidHandle);
  if (auto fault = detail::take_fault(FaultOp::Read, impl_->path)) return std::unexpected(*fault);
  return read_fd(impl_->fd, buffer.data(), buffer.size());
}

// Repeats short reads: for 10 bytes, a read of 6 is followed by one for the other 4. If the file
// ends early, the bytes read so far stay in the buffer and the position has moved.
IoResult<void> File::read_exact(std::span<char> buffer) {
  while (!buffer.empty()) {
    auto n = read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) {
      return std::unexpected(IoError::from_kind(ErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    }
    buffer = buffer.subspan(*n);
  }
  return {};
}

IoResult<void> File::write_all(std::string_view bytes) {
  if (!impl_) return fail(win::kInvalidHandle);
  if (auto fault = detail::take_fault(FaultOp::Write, impl_->path)) return std::unexpected(*fault);
  return write_fd(impl_->fd, bytes);
}

IoResult<void> File::seek(std::uint64_t offset) {
  if (!impl_) return fail(win::kInvalidHandle);
  // A larger offset would become negative in the cast. Seeking past the end is allowed; a later
  // write there leaves a gap that reads as zeros.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return fail(win::kInvalidParameter);
  }
  if (::lseek(impl_->fd, static_cast<off_t>(offset), SEEK_SET) < 0) return fail_errno(errno, {});
  return {};
}

IoResult<std::uint64_t> File::size() const {
  if (!impl_) return fail(win::kInvalidHandle);
  struct stat st{};
  if (::fstat(impl_->fd, &st) != 0) return fail_errno(errno, {});
  return static_cast<std::uint64_t>(st.st_size);
}

IoResult<Metadata> File::metadata() const {
  if (!impl_) return fail(win::kInvalidHandle);
  if (auto fault = detail::take_fault(FaultOp::Metadata, impl_->path)) return std::unexpected(*fault);
  struct stat st{};
  if (::fstat(impl_->fd, &st) != 0) return fail_errno(errno, {});
  return metadata_of(st);
}

// Cuts the file or extends it with zeros. The read and write position does not move, even if it is
// now past the end.
IoResult<void> File::set_len(std::uint64_t len) {
  if (!impl_) return fail(win::kInvalidHandle);
  if (auto fault = detail::take_fault(FaultOp::Write, impl_->path)) return std::unexpected(*fault);
  if (len > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return fail(win::kInvalidParameter);
  }
  if (::ftruncate(impl_->fd, static_cast<off_t>(len)) != 0) return fail_errno(errno, {});
  return {};
}

IoResult<void> File::close() {
  if (!impl_ || impl_->fd < 0) return fail(win::kInvalidHandle);
  // Cleared before anything can fail, so neither a second close nor the destructor closes a number
  // the system may have given to another file.
  const int fd = std::exchange(impl_->fd, -1);
  // The descriptor is released even when the fault makes the call report failure.
  if (auto fault = detail::take_fault(FaultOp::Close, impl_->path)) {
    ::close(fd);
    return std::unexpected(*fault);
  }
  if (::close(fd) != 0) return fail_errno(errno, {});
  return {};
}

IoResult<void> File::sync() {
  if (!impl_) return fail(win::kInvalidHandle);
  if (auto fault = detail::take_fault(FaultOp::Sync, impl_->path)) return std::unexpected(*fault);
  if (::fsync(impl_->fd) != 0) return fail_errno(errno, {});
  return {};
}

}  // namespace ruvo::os::fs
