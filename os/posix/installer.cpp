/*
 * Puts an updater's package in place of the installed program. Both names must lie in the same
 * folder, so a single rename swaps the file and the program's path shows either the old file or
 * the new one. The package is opened, checked and made executable before that rename, and the
 * folder is synced after it.
 */
#include "os/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/fs.h"
#include "os/posix/fs_internal.h"

namespace ruvo::os::installer {

namespace {

using fs::detail::ErrnoContext;
using fs::detail::from_errno;

std::string folder_of(const std::string& native) {
  const std::size_t slash = native.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return native.substr(0, slash);
}

}  // namespace

IoResult<void> install_launcher(std::string_view package, std::string_view program) {
  auto from = fs::native_path(package);
  if (!from) return std::unexpected(from.error());
  auto to = fs::native_path(program);
  if (!to) return std::unexpected(to.error());
  // The folders are compared as text, so two spellings of one folder count as different.
  if (folder_of(*from) != folder_of(*to))
    return std::unexpected(IoError::from_code(win::kNotSameDevice));

  // Never through a link: the package is the file the updater wrote and verified.
  const int fd = ::open(from->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(from_errno(errno, *from, ErrnoContext::Open));
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // The mode is set through the descriptor, so it reaches the very file that was just checked.
  const int made = regular ? ::fchmod(fd, 0755) : -1;
  // Saved because close may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (!regular) return std::unexpected(IoError::from_code(win::kAccessDenied));
  if (made != 0) return std::unexpected(from_errno(err, *from, ErrnoContext::Other));

  if (::rename(from->c_str(), to->c_str()) != 0) {
    return std::unexpected(from_errno(errno, *to, ErrnoContext::Rename));
  }
  // The rename itself is durable only once the folder is.
  if (const int dir = ::open(folder_of(*to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace ruvo::os::installer
