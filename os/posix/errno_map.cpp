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
      return parent_is_dir(native) ? kFileNotFound : kPathNotFound;
    case ENOTDIR:
      // A file where a folder was expected: listing or removing it as a folder is an
      // invalid folder name; a file in the middle of a path is a path that is not there.
      return (context == ErrnoContext::RemoveDir || context == ErrnoContext::ReadDir)
                 ? kDirectory
                 : kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:  // opening a folder as a file, deleting a folder as a file
      return kAccessDenied;
    case EEXIST:
      if (context == ErrnoContext::RemoveDir) return kDirNotEmpty;
      return (context == ErrnoContext::CreateNew || context == ErrnoContext::Open)
                 ? kFileExists
                 : kAlreadyExists;
    case ENOTEMPTY:
      return kDirNotEmpty;
    case ENOSPC:
    case EDQUOT:
      return kDiskFull;
    case EFBIG:
      return kFileTooLarge;
    case ENAMETOOLONG:
      return kFilenameExcedRange;
    case EXDEV:
      return kNotSameDevice;
    case EBUSY:
    case ETXTBSY:
      return kSharingViolation;
    case EROFS:
      return kWriteProtect;
    case EINVAL:
      return kInvalidParameter;
    case ELOOP:
      return kCantResolveFilename;
    case EMLINK:
      return kTooManyLinks;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case ENOMEM:
      return kNotEnoughMemory;
    case EBADF:
      return kInvalidHandle;
    case EIO:
      return kIoDevice;
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
    case ENOSYS:
      return kNotSupported;
    default:
      return kGenFailure;
  }
}

}  // namespace

IoError from_errno(int err, const std::string& native, ErrnoContext context) {
  return IoError::from_code(code_for(err, native, context));
}

}  // namespace ruvo::os::fs::detail
