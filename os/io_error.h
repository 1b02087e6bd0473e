// The I/O error that crosses the platform seam: a Windows error code where the
// failure came from the OS, a category, a message, and, for network and download
// failures, the fault payload that must survive generic I/O code.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace ruvo::fault {

// Fault kinds of a failed download or file operation; `status` only means something for Http.
enum class FaultTag : std::uint16_t {
  NoSpace = 0,
  Access = 1,
  PathTooLong = 2,
  Connect = 3,
  Timeout = 4,
  Dns = 5,
  Tls = 6,
  Http = 7,
  Truncated = 8,
  Hash = 9,
  Other = 10,
};

struct DownloadFaultKind {
  FaultTag tag = FaultTag::Other;
  std::uint16_t status = 0;
  friend bool operator==(const DownloadFaultKind&, const DownloadFaultKind&) = default;
};

// Carried inside an IoError so that the fault kind survives the trip through I/O code.
struct NetError {
  std::string text;
  DownloadFaultKind fault;
};

}  // namespace ruvo::fault

namespace ruvo::os {

// The category of an I/O error, for errors that carry no OS code (or in addition to one).
enum class ErrorKind : std::uint8_t {
  Other,
  NotFound,
  PermissionDenied,
  AlreadyExists,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  AddrNotAvailable,
  BrokenPipe,
  TimedOut,
  StorageFull,
  UnexpectedEof,
  InvalidInput,
  InvalidData,
  IsADirectory,
  NotADirectory,
  DirectoryNotEmpty,
};

// Windows error codes the launcher relies on.
namespace win {
inline constexpr std::int32_t kFileNotFound = 2;
inline constexpr std::int32_t kPathNotFound = 3;
inline constexpr std::int32_t kTooManyOpenFiles = 4;
inline constexpr std::int32_t kAccessDenied = 5;
inline constexpr std::int32_t kInvalidHandle = 6;
inline constexpr std::int32_t kNotEnoughMemory = 8;
inline constexpr std::int32_t kInvalidDrive = 15;
inline constexpr std::int32_t kNotSameDevice = 17;
inline constexpr std::int32_t kWriteProtect = 19;
inline constexpr std::int32_t kGenFailure = 31;
inline constexpr std::int32_t kSharingViolation = 32;
inline constexpr std::int32_t kLockViolation = 33;
inline constexpr std::int32_t kHandleEof = 38;
inline constexpr std::int32_t kHandleDiskFull = 39;
inline constexpr std::int32_t kNotSupported = 50;
inline constexpr std::int32_t kBadNetpath = 53;
inline constexpr std::int32_t kFileExists = 80;
inline constexpr std::int32_t kInvalidParameter = 87;
inline constexpr std::int32_t kBrokenPipe = 109;
inline constexpr std::int32_t kDiskFull = 112;
inline constexpr std::int32_t kInvalidName = 123;
inline constexpr std::int32_t kDirNotEmpty = 145;
inline constexpr std::int32_t kAlreadyExists = 183;
inline constexpr std::int32_t kFilenameExcedRange = 206;
inline constexpr std::int32_t kFileTooLarge = 223;
inline constexpr std::int32_t kDirectory = 267;
inline constexpr std::int32_t kIoDevice = 1117;
inline constexpr std::int32_t kTooManyLinks = 1142;
inline constexpr std::int32_t kCantAccessFile = 1920;
inline constexpr std::int32_t kCantResolveFilename = 1921;
}  // namespace win

struct IoError {
  std::optional<std::int32_t> code;  // the Windows error code, when the OS gave one
  ErrorKind kind = ErrorKind::Other;
  std::string message;  // the system's message for `code`, or the fixed message of the category
  std::optional<fault::NetError> net;

  // "{message} (os error {code})" for OS errors, the NetError's text for network errors,
  // otherwise the message.
  std::string text() const;

  static IoError from_code(std::int32_t code);  // kind and message derived from the code
  static IoError from_kind(ErrorKind kind, std::string message);
  static IoError from_net(fault::NetError net);
};

// The system's message for a Windows error code ("Access is denied." for 5...).
std::string win_error_message(std::int32_t code);
// The category a Windows error code falls in.
ErrorKind win_error_kind(std::int32_t code);

template <class T>
using IoResult = std::expected<T, IoError>;

// The file, or a folder on its way, does not exist (Windows gives either code).
inline bool is_missing(const IoError& e) {
  return e.code == win::kFileNotFound || e.code == win::kPathNotFound;
}

}  // namespace ruvo::os
