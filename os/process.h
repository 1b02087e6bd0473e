// Processes as the launcher sees them on Windows: the process list with executable names
// and image paths, liveness, ending and waiting, module lists, starting a program from a
// command line with a working folder and an environment block, starting it with another
// token, and loading a library into another process. The stand-in runs real processes;
// see os/posix/README.md for what it reads and how it maps paths.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/io_error.h"
#include "os/session.h"

namespace ruvo::os::process {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string name;  // the executable's file name, e.g. "gta_sa.exe"
};

// A snapshot of the running processes.
IoResult<std::vector<ProcessEntry>> list();

// The full image path of a process in Windows form ("C:\Games\GTA\gta_sa.exe").
IoResult<std::string> image_path(std::uint32_t pid);

// True while the process exists and has not ended.
bool alive(std::uint32_t pid);

// Names of the modules (the executable and its libraries) a process has loaded, in load
// order. An empty list is returned as it is; callers decide what it means.
IoResult<std::vector<std::string>> module_names(std::uint32_t pid);

// An opened process, like a handle with terminate, synchronize and query rights. For a
// process this program started, waiting also collects its exit status.
class Process {
 public:
  // kInvalidParameter (87) when there is no such process, as OpenProcess gives.
  static IoResult<Process> open(std::uint32_t pid);

  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();

  std::uint32_t pid() const;
  // TerminateProcess: kAccessDenied (5) when the process has already ended.
  IoResult<void> terminate(std::uint32_t exit_code);
  // Waits for the end of the process; none waits without a limit. True when it ended,
  // false when the time ran out.
  IoResult<bool> wait(std::optional<std::chrono::milliseconds> timeout);
  // The exit code, once the process has ended (known for processes this program
  // started); a process ended by a signal reports 128 plus the signal number, an ended
  // process through terminate() the code given there.
  std::optional<std::int64_t> exit_code() const;

 private:
  Process();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  friend struct Starter;
};

// A Windows environment block: "NAME=value" entries in UTF-16, each ended by a NUL, the
// whole block ended by one more NUL.
using EnvironmentBlock = std::vector<std::uint16_t>;

struct StartInfo {
  std::string application;  // path of the program (Windows form, or a native text without drive)
  std::string command_line;  // the whole command line; the program splits it by the C run-time's rules
  std::string working_folder;  // empty: the caller's own
  std::optional<EnvironmentBlock> environment;  // none: the caller's own environment
};

// CreateProcessW.
IoResult<Process> start(const StartInfo& info);
// CreateProcessWithTokenW with a primary token duplicated from `token_owner`'s token.
IoResult<Process> start_with_token(std::uint32_t token_owner, const StartInfo& info);
// CreateProcessW with the child's standard output handed to `output_file` (a Windows
// path, created or truncated), like STARTF_USESTDHANDLES with a file handle.
IoResult<Process> start_with_output(const StartInfo& info, std::string_view output_file);

// The read end of a started child's standard-output pipe; closed when dropped.
class OutputPipe {
 public:
  OutputPipe(OutputPipe&&) noexcept;
  OutputPipe& operator=(OutputPipe&&) noexcept;
  ~OutputPipe();
  // Waits at most `wait` for output to arrive, then appends all that is there without
  // blocking. False once every writer has closed its end and all output has been read.
  IoResult<bool> read_some(std::string& into, std::chrono::milliseconds wait);

 private:
  OutputPipe();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  friend struct Starter;
};

struct PipedProcess {
  Process process;
  OutputPipe output;
};
// CreateProcessW with CREATE_NO_WINDOW, standard input and standard error connected to
// nothing and standard output to a pipe that the caller reads.
IoResult<PipedProcess> start_piped(const StartInfo& info);

// Splits a command line the way the Microsoft C run-time fills argv.
std::vector<std::string> split_command_line(std::string_view command_line);
// One argument quoted so that split_command_line gives it back unchanged.
std::string quote_argument(std::string_view argument);
// The quoted program followed by each argument quoted.
std::string join_command_line(std::string_view program, const std::vector<std::string>& arguments);

// The launcher's own executable in Windows form, and its arguments after the program name.
IoResult<std::string> own_executable();
std::vector<std::string> own_arguments();

// The steps of loading a library into another process through a remote thread.
enum class RemoteStep : std::uint8_t {
  OpenProcess,
  GetModuleHandleW,  // the W name: GetModuleHandle is a macro of windows.h
  GetProcAddress,
  VirtualAllocEx,
  WriteProcessMemory,
  CreateRemoteThread,
  GetExitCodeThread,
};
struct RemoteError {
  RemoteStep step = RemoteStep::OpenProcess;
  IoError error;
};
enum class RemoteLoad : std::uint8_t { Loaded, ReturnedNull, TimedOut };

// Runs LoadLibraryW(library) in process `pid` and waits for it at most `wait`.
std::expected<RemoteLoad, RemoteError> load_library(std::uint32_t pid, std::string_view library,
                                                    std::chrono::milliseconds wait);

// Windows form of a native path: through the world's drive table, or the native text
// itself when it lies on no drive.
std::string windows_path_of(std::string_view native);

}  // namespace ruvo::os::process
