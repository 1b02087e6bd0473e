// IoError and the Windows system messages, shared by both sides of the seam. The messages
// are the English texts Windows gives for these codes (without the trailing line break), so
// that error texts read the same on every system and language, whichever side produced them.
#include "os/io_error.h"

#include <utility>

namespace ruvo::os {

namespace {

// One row per known code, so that a code's text and its category come from the same place. The
// message points to a string literal, which lives as long as the program.
struct CodeInfo {
  std::int32_t code;
  const char* message;
  ErrorKind kind;
};

// Rows are found by code and not by position, so gaps do no harm; of two rows with the same code
// only the first would be found. Different codes can share a category: 39 and 112 are both
// StorageFull, 80 and 183 both AlreadyExists. Many rows are Other although their text is specific,
// such as 32 for a file in use, so a caller that must tell these apart has to compare the code. No
// row gives UnexpectedEof, InvalidData or IsADirectory, so an error made from a code never has one
// of those kinds.
constexpr CodeInfo CODES[] = {
    {0, "The operation completed successfully.", ErrorKind::Other},
    {1, "Incorrect function.", ErrorKind::Other},
    {2, "The system cannot find the file specified.", ErrorKind::NotFound},
    {3, "The system cannot find the path specified.", ErrorKind::NotFound},
    {4, "The system cannot open the file.", ErrorKind::Other},
    {5, "Access is denied.", ErrorKind::PermissionDenied},
    {6, "The handle is invalid.", ErrorKind::Other},
    {8, "Not enough memory resources are available to process this command.", ErrorKind::Other},
    {14, "Not enough memory resources are available to complete this operation.", ErrorKind::Other},
    {15, "The system cannot find the drive specified.", ErrorKind::NotFound},
    {16, "The directory cannot be removed.", ErrorKind::Other},
    {17, "The system cannot move the file to a different disk drive.", ErrorKind::Other},
    {18, "There are no more files.", ErrorKind::Other},
    {19, "The media is write protected.", ErrorKind::Other},
    {21, "The device is not ready.", ErrorKind::Other},
    {28, "The printer is out of paper.", ErrorKind::Other},
    {31, "A device attached to the system is not functioning.", ErrorKind::Other},
    {32, "The process cannot access the file because it is being used by another process.",
     ErrorKind::Other},
    {33,
     "The process cannot access the file because another process has locked a portion of the "
     "file.",
     ErrorKind::Other},
    {36, "Too many files opened for sharing.", ErrorKind::Other},
    {38, "Reached the end of the file.", ErrorKind::Other},
    {39, "The disk is full.", ErrorKind::StorageFull},
    {50, "The request is not supported.", ErrorKind::Other},
    {53, "The network path was not found.", ErrorKind::NotFound},
    {67, "The network name cannot be found.", ErrorKind::NotFound},
    {80, "The file exists.", ErrorKind::AlreadyExists},
    {82, "The directory or file cannot be created.", ErrorKind::Other},
    {87, "The parameter is incorrect.", ErrorKind::InvalidInput},
    {109, "The pipe has been ended.", ErrorKind::BrokenPipe},
    {112, "There is not enough space on the disk.", ErrorKind::StorageFull},
    {121, "The semaphore timeout period has expired.", ErrorKind::TimedOut},
    {122, "The data area passed to a system call is too small.", ErrorKind::Other},
    {123, "The filename, directory name, or volume label syntax is incorrect.", ErrorKind::Other},
    {145, "The directory is not empty.", ErrorKind::DirectoryNotEmpty},
    {161, "The specified path is invalid.", ErrorKind::Other},
    {170, "The requested resource is in use.", ErrorKind::Other},
    {183, "Cannot create a file when that file already exists.", ErrorKind::AlreadyExists},
    {206, "The filename or extension is too long.", ErrorKind::Other},
    {223, "The file size exceeds the limit allowed and cannot be saved.", ErrorKind::Other},
    {225,
     "Operation did not complete successfully because the file contains a virus or potentially "
     "unwanted software.",
     ErrorKind::Other},
    {232, "The pipe is being closed.", ErrorKind::BrokenPipe},
    {258, "The wait operation timed out.", ErrorKind::TimedOut},
    {267, "The directory name is invalid.", ErrorKind::NotADirectory},
    {1117, "The request could not be performed because of an I/O device error.", ErrorKind::Other},
    {1142, "An attempt was made to create more links on a file than the file system supports.",
     ErrorKind::Other},
    {1224,
     "The requested operation cannot be performed on a file with a user-mapped section open.",
     ErrorKind::Other},
    {1314, "A required privilege is not held by the client.", ErrorKind::Other},
    {1392, "The file or directory is corrupted and unreadable.", ErrorKind::Other},
    {1460, "This operation returned because the timeout period expired.", ErrorKind::TimedOut},
    {1920, "The file cannot be accessed by the system.", ErrorKind::Other},
    {1921, "The name of the file cannot be resolved by the system.", ErrorKind::Other},
    {4390, "The file or directory is not a reparse point.", ErrorKind::Other},
    {10013, "An attempt was made to access a socket in a way forbidden by its access permissions.",
     ErrorKind::PermissionDenied},
    {10022, "An invalid argument was supplied.", ErrorKind::InvalidInput},
    {10024, "Too many open sockets.", ErrorKind::Other},
    {10040,
     "A message sent on a datagram socket was larger than the internal message buffer or some "
     "other network limit, or the buffer used to receive a datagram into was smaller than the "
     "datagram itself.",
     ErrorKind::Other},
    {10047, "An address incompatible with the requested protocol was used.", ErrorKind::Other},
    {10048,
     "Only one usage of each socket address (protocol/network address/port) is normally "
     "permitted.",
     ErrorKind::Other},
    {10049, "The requested address is not valid in its context.", ErrorKind::AddrNotAvailable},
    {10050, "A socket operation encountered a dead network.", ErrorKind::Other},
    {10051, "A socket operation was attempted to an unreachable network.", ErrorKind::Other},
    {10053, "An established connection was aborted by the software in your host machine.",
     ErrorKind::ConnectionAborted},
    {10054, "An existing connection was forcibly closed by the remote host.",
     ErrorKind::ConnectionReset},
    {10055,
     "An operation on a socket could not be performed because the system lacked sufficient "
     "buffer space or because a queue was full.",
     ErrorKind::Other},
    {10057,
     "A request to send or receive data was disallowed because the socket is not connected and "
     "(when sending on a datagram socket using a sendto call) no address was supplied.",
     ErrorKind::NotConnected},
    {10060,
     "A connection attempt failed because the connected party did not properly respond after a "
     "period of time, or established connection failed because connected host has failed to "
     "respond.",
     ErrorKind::TimedOut},
    {10061, "No connection could be made because the target machine actively refused it.",
     ErrorKind::ConnectionRefused},
    {10065, "A socket operation was attempted to an unreachable host.", ErrorKind::Other},
    {11001, "No such host is known.", ErrorKind::Other},
    {11002,
     "This is usually a temporary error during hostname resolution and means that the local "
     "server did not receive a response from an authoritative server.",
     ErrorKind::Other},
    {11003, "A non-recoverable error occurred during a database lookup.", ErrorKind::Other},
    {11004, "The requested name is valid, but no data of the requested type was found.",
     ErrorKind::Other},
};

// Scans from the top and returns a pointer into the table, which is static, so the pointer stays
// valid. Null means that the code has no row; both callers below have their own fallback for that.
const CodeInfo* find_code(std::int32_t code) {
  for (const auto& info : CODES) {
    if (info.code == code) return &info;
  }
  return nullptr;
}

}  // namespace

// An unlisted code still gives a full sentence with the number in it: 9999 gives "Unknown error
// 9999.".
std::string win_error_message(std::int32_t code) {
  if (const auto* info = find_code(code)) return info->message;
  return "Unknown error " + std::to_string(code) + ".";
}

// Other is the answer for an unlisted code and for many listed ones, so it does not tell whether
// the code is known. NotFound is wider than is_missing(): 15, 53 and 67 are NotFound here, but
// is_missing() accepts only 2 and 3.
ErrorKind win_error_kind(std::int32_t code) {
  if (const auto* info = find_code(code)) return info->kind;
  return ErrorKind::Other;
}

// The order of the tests decides which field speaks: a network payload wins over a code, and a
// code over the bare message. The text is put together at each call, so words a caller has added
// to the message stand before the suffix.
std::string IoError::text() const {
  if (net) return net->text;
  // Tests that a code is present, not that it differs from zero, so code 0 gets the suffix too.
  // Code 5 gives "Access is denied. (os error 5)".
  if (code) return message + " (os error " + std::to_string(*code) + ")";
  return message;
}

// The code is kept even when the table has no row for it: 9999 becomes an error of kind Other
// whose text() is "Unknown error 9999. (os error 9999)".
IoError IoError::from_code(std::int32_t code) {
  IoError e;
  e.code = code;
  e.kind = win_error_kind(code);
  e.message = win_error_message(code);
  return e;
}

// The code stays empty, so text() returns the message without a suffix. Checks that compare codes
// do not match such an error: is_missing() is false even when the kind given here is NotFound.
IoError IoError::from_kind(ErrorKind kind, std::string message) {
  IoError e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

// The kind is Other whatever the network fault was; the real reason is in net->fault, so a caller
// has to look there and not at the kind.
IoError IoError::from_net(fault::NetError net) {
  IoError e;
  e.kind = ErrorKind::Other;
  // Copied before the payload is moved away on the next line; the other way round, this would read
  // a moved-from string. With the copy, code that reads only the message sees the same words as
  // text() gives.
  e.message = net.text;
  e.net = std::move(net);
  return e;
}

}  // namespace ruvo::os
