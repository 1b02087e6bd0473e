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
inline constexpr std::int32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::int32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr std::int32_t ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr std::int32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::int32_t ERROR_INVALID_HANDLE = 6;
inline constexpr std::int32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr std::int32_t ERROR_INVALID_DRIVE = 15;
inline constexpr std::int32_t ERROR_NOT_SAME_DEVICE = 17;
inline constexpr std::int32_t ERROR_WRITE_PROTECT = 19;
inline constexpr std::int32_t ERROR_GEN_FAILURE = 31;
inline constexpr std::int32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr std::int32_t ERROR_LOCK_VIOLATION = 33;
inline constexpr std::int32_t ERROR_HANDLE_EOF = 38;
inline constexpr std::int32_t ERROR_HANDLE_DISK_FULL = 39;
inline constexpr std::int32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr std::int32_t ERROR_BAD_NETPATH = 53;
inline constexpr std::int32_t ERROR_FILE_EXISTS = 80;
inline constexpr std::int32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::int32_t ERROR_DISK_FULL = 112;
inline constexpr std::int32_t ERROR_INVALID_NAME = 123;
inline constexpr std::int32_t ERROR_DIR_NOT_EMPTY = 145;
inline constexpr std::int32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr std::int32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr std::int32_t ERROR_FILE_TOO_LARGE = 223;
inline constexpr std::int32_t ERROR_DIRECTORY = 267;
inline constexpr std::int32_t ERROR_IO_DEVICE = 1117;
inline constexpr std::int32_t ERROR_TOO_MANY_LINKS = 1142;
inline constexpr std::int32_t ERROR_CANT_ACCESS_FILE = 1920;
inline constexpr std::int32_t ERROR_CANT_RESOLVE_FILENAME = 1921;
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

}  // namespace ruvo::os
