// The launcher's own update on Win32: the verified package is an installer (a program or a
// Windows Installer package), started elevated in passive mode; then the launcher ends so
// that the installer can replace its files.
#include "os/installer.h"

#include <windows.h>
// (before the other Windows headers, which need its types)
#include <objbase.h>
#include <shellapi.h>

#include <array>
#include <cstring>

#include "os/session.h"
#include "os/win32/wide.h"

namespace ruvo::os::installer {

namespace {

using win32::error_of;
using win32::Handle;
using win32::last_error;
using win32::to_wide;

enum class Kind : std::uint8_t { Program, WindowsInstaller };

// By content, not by name: the package is stored under a name of the updater's own.
IoResult<Kind> kind_of(const std::wstring& package) {
  Handle file(::CreateFileW(package.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(last_error());
  std::array<unsigned char, 8> head{};
  DWORD got = 0;
  if (!::ReadFile(file.get(), head.data(), static_cast<DWORD>(head.size()), &got, nullptr))
    return std::unexpected(last_error());
  constexpr std::array<unsigned char, 8> kCompoundFile = {0xD0, 0xCF, 0x11, 0xE0,
                                                          0xA1, 0xB1, 0x1A, 0xE1};
  if (got == head.size() && head == kCompoundFile) return Kind::WindowsInstaller;
  if (got >= 2 && head[0] == 'M' && head[1] == 'Z') return Kind::Program;
  return std::unexpected(error_of(ERROR_BAD_EXE_FORMAT));
}

}  // namespace

IoResult<void> install_launcher(std::string_view package, std::string_view program) {
  (void)program;  // the installer knows where the launcher lives
  try {
    const std::wstring stored = to_wide(package);
    auto kind = kind_of(stored);
    if (!kind) return std::unexpected(kind.error());
    // The shell chooses what runs a file by its extension.
    const std::wstring named = stored + (*kind == Kind::Program ? L".exe" : L".msi");
    if (!::MoveFileExW(stored.c_str(), named.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return std::unexpected(last_error());

    std::wstring file;
    std::wstring parameters;
    if (*kind == Kind::WindowsInstaller) {
      file = to_wide(session::system_folder()) + L"\\msiexec.exe";
      parameters = L"/i \"" + named + L"\" /passive";
    } else {
      file = named;
      parameters = L"/P";  // the package's passive mode: its progress window, no questions
    }
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    // The launcher may live where only an administrator writes.
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    const HRESULT init =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const BOOL started = ::ShellExecuteExW(&info);
    const DWORD error = started ? ERROR_SUCCESS : ::GetLastError();
    if (SUCCEEDED(init)) ::CoUninitialize();
    if (!started) {
      // Declined or failed: the package goes back under the name the updater cleans up.
      ::MoveFileExW(named.c_str(), stored.c_str(), MOVEFILE_REPLACE_EXISTING);
      return std::unexpected(error_of(error));
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(error_of(ERROR_NOT_ENOUGH_MEMORY));
  }
  ::ExitProcess(0);
}

}  // namespace ruvo::os::installer
