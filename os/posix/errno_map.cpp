// errno -> the Windows error the same failure gives on Windows.
#include <sys/stat.h>

#include <cerrno>

#include "os/posix/fs_internal.h"

namespace ruvo::os::fs::detail {

namespace {

bool parent_is_dir(const std::string& native) {
  auto slash = native.find_last_of('/');
  std::string parent;
  if (slash == std::string::npos) {
    parent = ".";
  } else if (slash == 0) {
    parent = "/";
  } else {
    parent = native.substr(0, slash);
  }
  struct stat st{};
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::int32_t code_for(int err, const std::string& native, ErrnoContext context) {
  using namespace win;
  switch (err) {
    case ENOENT:
      // Windows names the missing part: the file itself, or a folder on the way to it.
      return parent_is_dir(native) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
      // A file where a folder was expected: listing or removing it as a folder is an
      // invalid folder name; a file in the middle of a path is a path that is not there.
      return (context == ErrnoContext::RemoveDir || context == ErrnoContext::ReadDir)
                 ? ERROR_DIRECTORY
                 : ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:  // opening a folder as a file, deleting a folder as a file
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      if (context == ErrnoContext::RemoveDir) return ERROR_DIR_NOT_EMPTY;
      return (context == ErrnoContext::CreateNew || context == ErrnoContext::Open)
                 ? ERROR_FILE_EXISTS
                 : ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case EMLINK:
      return ERROR_TOO_MANY_LINKS;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EIO:
      return ERROR_IO_DEVICE;
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
    case ENOSYS:
      return ERROR_NOT_SUPPORTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace

IoError from_errno(int err, const std::string& native, ErrnoContext context) {
  return IoError::from_code(code_for(err, native, context));
}

}  // namespace ruvo::os::fs::detail
