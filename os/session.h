// Facts about the Windows session the launcher runs in. On the stand-in they come from the
// world's facts file (see os/posix/README.md).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/io_error.h"

namespace ruvo::os::session {

// The shell's known folders the launcher asks for.
enum class KnownFolder : std::uint8_t {
  Desktop,
  Documents,
  Pictures,
  Music,
  Videos,
  Favorites,
  RoamingAppData,
  LocalAppData,
  Downloads,
  Profile,  // the user's profile folder itself
};

// The folder's path as the shell reports it (it need not exist); none when the look-up
// fails or the path is longer than 32,766 UTF-16 units.
std::optional<std::string> known_folder(KnownFolder folder);

// What the launcher reads of an access token. A field is none when the token holds it
// but it cannot be read.
struct Token {
  std::optional<bool> elevated;               // TokenElevation
  std::optional<std::uint32_t> integrity_rid; // last sub-authority of the integrity SID
};

// The launcher's own token (OpenProcessToken of the current process).
IoResult<Token> own_token();

// The process that owns the desktop shell's window: none when there is no shell window,
// 0 when the window has no process.
std::optional<std::uint32_t> shell_window_process();

// Opening another process's token takes two calls that fail separately.
enum class TokenStep : std::uint8_t { OpenProcess, OpenToken };
struct TokenError {
  TokenStep step = TokenStep::OpenProcess;
  IoError error;
};
std::expected<Token, TokenError> process_token(std::uint32_t pid);

// DuplicateTokenEx as a primary token, for starting a process with it.
IoResult<Token> duplicate_primary_token(std::uint32_t owner_pid);

// CreateEnvironmentBlock for the user of a process's token, without the caller's
// variables: "NAME=value" entries; none when the block cannot be made.
std::optional<std::vector<std::string>> user_environment(std::uint32_t owner_pid);

struct WindowsVersion {
  std::uint32_t major = 10;
  std::uint32_t minor = 0;
  std::uint32_t build = 19045;
};
WindowsVersion windows_version();

// "C:\Windows\System32" as the system reports it.
std::string system_folder();
// The folder a 32-bit program's system libraries come from: SysWOW64 on a 64-bit
// Windows (System32 is redirected there), else System32.
std::string system_library_folder();
// The user's temporary folder as GetTempPath finds it: TMP, else TEMP, else USERPROFILE,
// else the Windows folder's "Temp"; without a trailing separator.
std::string temp_folder();

}  // namespace ruvo::os::session

// ---- logical drives ----

namespace ruvo::os::session {

// GetLogicalDrives: bit 0 is drive A:, bit 25 drive Z:.
std::uint32_t logical_drives();

// GetDriveTypeW's answers.
enum class DriveType : std::uint8_t {
  Unknown = 0,
  NoRootDir = 1,
  Removable = 2,
  Fixed = 3,
  Remote = 4,
  CdRom = 5,
  RamDisk = 6,
};
// The type of the drive whose root is `root` ("C:"); NoRootDir for anything that is not
// the root of an existing drive.
DriveType drive_type(std::string_view root);

}  // namespace ruvo::os::session

// ---- display and audio ----
namespace ruvo::os::session {

// GetDpiForSystem: 96 at 100 % scaling.
std::uint32_t system_dpi();

// A failed COM call of the audio endpoint count: the call's name and its HRESULT.
struct AudioError {
  std::string call;                      // "CoInitializeEx", "CoCreateInstance", "EnumAudioEndpoints"...
  std::optional<std::uint32_t> hresult;  // none: the call succeeded without giving an object
};
// The number of active audio render endpoints (EnumAudioEndpoints with eRender and
// DEVICE_STATE_ACTIVE).
std::expected<std::uint32_t, AudioError> active_audio_outputs();

}  // namespace ruvo::os::session

// ---- facts of the system report ----
namespace ruvo::os::session {

// RtlGetVersion; the failing NTSTATUS otherwise.
std::expected<WindowsVersion, std::uint32_t> rtl_version();

// GetUserDefaultLocaleName ("ko-KR"); none when Windows gives no name.
std::optional<std::string> user_default_locale_name();
// GetACP.
std::uint32_t ansi_code_page();
// GlobalMemoryStatusEx's total physical memory in bytes; none when the call fails.
std::optional<std::uint64_t> total_physical_memory();

// One monitor as EnumDisplayMonitors reports it.
struct MonitorRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};
struct DisplayMonitor {
  std::optional<MonitorRect> rect;   // none: the callback got no rectangle
  std::optional<std::uint32_t> dpi;  // GetDpiForMonitor's effective horizontal DPI; none when it fails
};
std::vector<DisplayMonitor> display_monitors();

// GetSystemMetrics(SM_CXSCREEN / SM_CYSCREEN) and LOGPIXELSX of the screen's device
// context (none when there is no context).
struct ScreenMetrics {
  std::int32_t cx = 0;
  std::int32_t cy = 0;
  std::optional<std::uint32_t> logpixelsx;
};
ScreenMetrics screen_metrics();

}  // namespace ruvo::os::session
