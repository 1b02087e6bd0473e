// Facts of the Windows session: tokens, the shell, the version, folders, drives, display
// and audio, each read from the system call that the header names.
#include "os/session.h"

#include <windows.h>
// (before the other Windows headers, which need its types)
#include <initguid.h>
#include <knownfolders.h>
#include <mmdeviceapi.h>
#include <objbase.h>
#include <shlobj.h>
#include <userenv.h>

#include "os/win32/token.h"
#include "os/win32/wide.h"

namespace ruvo::os::win32 {

std::expected<Handle, session::TokenError> open_process_token(std::uint32_t pid, DWORD access) {
  using session::TokenError;
  using session::TokenStep;
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::unexpected(TokenError{TokenStep::OpenProcess, last_error()});
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process.get(), access, &token))
    return std::unexpected(TokenError{TokenStep::OpenToken, last_error()});
  return Handle(token);
}

session::Token read_token(HANDLE token) {
  session::Token out;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size))
    out.elevated = elevation.TokenIsElevated != 0;
  size = 0;
  ::GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
  if (size >= sizeof(TOKEN_MANDATORY_LABEL)) {
    std::vector<unsigned char> buffer(size);
    if (::GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size)) {
      const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data());
      PSID sid = label->Label.Sid;
      if (sid != nullptr && ::IsValidSid(sid)) {
        const UCHAR count = *::GetSidSubAuthorityCount(sid);
        if (count > 0) out.integrity_rid = *::GetSidSubAuthority(sid, count - 1u);
      }
    }
  }
  return out;
}

IoResult<Handle> primary_token_of(std::uint32_t pid) {
  auto token = open_process_token(pid, TOKEN_DUPLICATE | TOKEN_QUERY);
  if (!token) return std::unexpected(token.error().error);
  HANDLE primary = nullptr;
  if (!::DuplicateTokenEx(token->get(),
                          TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY |
                              TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID,
                          nullptr, SecurityImpersonation, TokenPrimary, &primary))
    return std::unexpected(last_error());
  return Handle(primary);
}

}  // namespace ruvo::os::win32

namespace ruvo::os::session {

namespace {

using win32::Handle;
using win32::last_error;
using win32::to_utf8;
using win32::to_wide;

// The longest path the shell hands out, in UTF-16 units.
constexpr std::size_t MAX_KNOWN_FOLDER_UNITS = 32766;

const KNOWNFOLDERID& known_folder_id(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::Desktop:
      return FOLDERID_Desktop;
    case KnownFolder::Documents:
      return FOLDERID_Documents;
    case KnownFolder::Pictures:
      return FOLDERID_Pictures;
    case KnownFolder::Music:
      return FOLDERID_Music;
    case KnownFolder::Videos:
      return FOLDERID_Videos;
    case KnownFolder::Favorites:
      return FOLDERID_Favorites;
    case KnownFolder::RoamingAppData:
      return FOLDERID_RoamingAppData;
    case KnownFolder::LocalAppData:
      return FOLDERID_LocalAppData;
    case KnownFolder::Downloads:
      return FOLDERID_Downloads;
    case KnownFolder::Profile:
      return FOLDERID_Profile;
  }
  return FOLDERID_Documents;
}

// Calls `fill(buffer, size)` (a GetXxxW of the "length or needed size" kind) until the
// text fits.
template <class F>
std::optional<std::wstring> sized_text(F&& fill) {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const UINT n = fill(buffer.data(), static_cast<UINT>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> known_folder(KnownFolder folder) {
  PWSTR path = nullptr;
  // The path as the shell has it, also when the folder is gone or redirected elsewhere.
  const HRESULT hr =
      ::SHGetKnownFolderPath(known_folder_id(folder), KF_FLAG_DONT_VERIFY, nullptr, &path);
  std::optional<std::string> out;
  if (SUCCEEDED(hr) && path != nullptr) {
    const std::wstring_view text(path);
    if (text.size() <= MAX_KNOWN_FOLDER_UNITS) out = to_utf8(text);
  }
  ::CoTaskMemFree(path);
  return out;
}

IoResult<Token> own_token() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
    return std::unexpected(last_error());
  Handle owned(token);
  return win32::read_token(owned.get());
}

std::optional<std::uint32_t> shell_window_process() {
  HWND shell = ::GetShellWindow();
  if (shell == nullptr) return std::nullopt;
  DWORD pid = 0;
  ::GetWindowThreadProcessId(shell, &pid);
  return pid;
}

std::expected<Token, TokenError> process_token(std::uint32_t pid) {
  auto token = win32::open_process_token(pid, TOKEN_QUERY);
  if (!token) return std::unexpected(token.error());
  return win32::read_token(token->get());
}

IoResult<Token> duplicate_primary_token(std::uint32_t owner_pid) {
  auto primary = win32::primary_token_of(owner_pid);
  if (!primary) return std::unexpected(primary.error());
  return win32::read_token(primary->get());
}

std::optional<std::vector<std::string>> user_environment(std::uint32_t owner_pid) {
  auto token =
      win32::open_process_token(owner_pid, TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE);
  if (!token) return std::nullopt;
  void* block = nullptr;
  if (!::CreateEnvironmentBlock(&block, token->get(), FALSE) || block == nullptr)
    return std::nullopt;
  std::vector<std::string> out;
  for (const wchar_t* entry = static_cast<const wchar_t*>(block); *entry != L'\0';) {
    const std::wstring_view text(entry);
    out.push_back(to_utf8(text));
    entry += text.size() + 1;
  }
  ::DestroyEnvironmentBlock(block);
  return out;
}

WindowsVersion windows_version() { return rtl_version().value_or(WindowsVersion{}); }

std::string system_folder() {
  auto folder = sized_text([](wchar_t* b, UINT n) { return ::GetSystemDirectoryW(b, n); });
  return folder ? to_utf8(*folder) : std::string("C:\\Windows\\System32");
}

std::string system_library_folder() {
  // Fails on a 32-bit Windows, where System32 holds the 32-bit libraries.
  auto folder = sized_text([](wchar_t* b, UINT n) { return ::GetSystemWow64DirectoryW(b, n); });
  return folder ? to_utf8(*folder) : system_folder();
}

std::string temp_folder() {
  auto folder =
      sized_text([](wchar_t* b, UINT n) { return static_cast<UINT>(::GetTempPathW(n, b)); });
  if (!folder) {
    auto windows = sized_text([](wchar_t* b, UINT n) { return ::GetWindowsDirectoryW(b, n); });
    return (windows ? to_utf8(*windows) : std::string("C:\\Windows")) + "\\Temp";
  }
  // "C:\" keeps its separator: it is the root, not a trailing one.
  while (folder->size() > 3 && (folder->back() == L'\\' || folder->back() == L'/'))
    folder->pop_back();
  return to_utf8(*folder);
}

// ---- logical drives ----

std::uint32_t logical_drives() { return ::GetLogicalDrives(); }

DriveType drive_type(std::string_view root) {
  // "X:", "X:\" or "X:/"; anything else names no drive root.
  if (root.size() < 2 || root.size() > 3 || root[1] != ':') return DriveType::NoRootDir;
  if (root.size() == 3 && root[2] != '\\' && root[2] != '/') return DriveType::NoRootDir;
  const char letter = root[0];
  if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z')))
    return DriveType::NoRootDir;
  const wchar_t path[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
  const UINT type = ::GetDriveTypeW(path);
  return type <= DRIVE_RAMDISK ? static_cast<DriveType>(type) : DriveType::Unknown;
}

// ---- display and audio ----

namespace {

// The program must load on a Windows older than it supports, to say so: whatever came after
// Windows 7 is found at run time, and a system library only in the system folder.
template <class Fn>
Fn system_function(const wchar_t* library, const char* name) {
  HMODULE module = ::GetModuleHandleW(library);
  if (module == nullptr) module = ::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace

std::uint32_t system_dpi() {
  // Windows 10 1607 and newer.
  using GetDpiForSystemFn = UINT(WINAPI*)();
  static const auto get_dpi = system_function<GetDpiForSystemFn>(L"user32.dll", "GetDpiForSystem");
  if (get_dpi != nullptr) return get_dpi();
  // Before it, the screen's device context answers with the system DPI.
  std::uint32_t dpi = 96;
  if (HDC dc = ::GetDC(nullptr)) {
    const int pixels = ::GetDeviceCaps(dc, LOGPIXELSX);
    if (pixels > 0) dpi = static_cast<std::uint32_t>(pixels);
    ::ReleaseDC(nullptr, dc);
  }
  return dpi;
}

std::expected<std::uint32_t, AudioError> active_audio_outputs() {
  const HRESULT init = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // A thread already in another apartment can still make the calls; only ours is undone.
  if (FAILED(init) && init != RPC_E_CHANGED_MODE)
    return std::unexpected(AudioError{"CoInitializeEx", static_cast<std::uint32_t>(init)});
  struct Uninit {
    bool needed;
    ~Uninit() {
      if (needed) ::CoUninitialize();
    }
  } uninit{SUCCEEDED(init)};

  IMMDeviceEnumerator* enumerator = nullptr;
  HRESULT hr =
      ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                         __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator));
  if (FAILED(hr))
    return std::unexpected(AudioError{"CoCreateInstance", static_cast<std::uint32_t>(hr)});
  if (enumerator == nullptr) return std::unexpected(AudioError{"CoCreateInstance", std::nullopt});
  IMMDeviceCollection* collection = nullptr;
  hr = enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &collection);
  enumerator->Release();
  if (FAILED(hr))
    return std::unexpected(AudioError{"EnumAudioEndpoints", static_cast<std::uint32_t>(hr)});
  if (collection == nullptr) return std::unexpected(AudioError{"EnumAudioEndpoints", std::nullopt});
  UINT count = 0;
  hr = collection->GetCount(&count);
  collection->Release();
  if (FAILED(hr)) return std::unexpected(AudioError{"GetCount", static_cast<std::uint32_t>(hr)});
  return count;
}

// ---- facts of the system report ----

std::expected<WindowsVersion, std::uint32_t> rtl_version() {
  // RtlGetVersion tells the truth where GetVersionEx answers by the program's manifest.
  using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
  constexpr std::uint32_t kProcedureNotFound = 0xC000007A;
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  FARPROC proc = ntdll != nullptr ? ::GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
  if (proc == nullptr) return std::unexpected(kProcedureNotFound);
  auto get_version = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(proc));
  RTL_OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  const LONG status = get_version(&info);
  if (status != 0) return std::unexpected(static_cast<std::uint32_t>(status));
  return WindowsVersion{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
}

std::optional<std::string> user_default_locale_name() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  const int n = ::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
  if (n <= 1) return std::nullopt;
  return to_utf8(std::wstring_view(name, static_cast<std::size_t>(n - 1)));
}

std::uint32_t ansi_code_page() { return ::GetACP(); }

std::optional<std::uint64_t> total_physical_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return std::nullopt;
  return status.ullTotalPhys;
}

namespace {

// shcore.dll's GetDpiForMonitor (Windows 8.1 and newer) with MDT_EFFECTIVE_DPI.
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
constexpr int EFFECTIVE_DPI = 0;

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT rect, LPARAM data) {
  static const auto get_dpi = system_function<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
  auto& out = *reinterpret_cast<std::vector<DisplayMonitor>*>(data);
  DisplayMonitor entry;
  if (rect != nullptr) entry.rect = MonitorRect{rect->left, rect->top, rect->right, rect->bottom};
  UINT x = 0;
  UINT y = 0;
  if (get_dpi != nullptr && SUCCEEDED(get_dpi(monitor, EFFECTIVE_DPI, &x, &y))) entry.dpi = x;
  out.push_back(entry);
  return TRUE;
}

}  // namespace

std::vector<DisplayMonitor> display_monitors() {
  std::vector<DisplayMonitor> out;
  ::EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&out));
  return out;
}

ScreenMetrics screen_metrics() {
  ScreenMetrics metrics{::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN),
                        std::nullopt};
  if (HDC dc = ::GetDC(nullptr)) {
    metrics.logpixelsx = static_cast<std::uint32_t>(::GetDeviceCaps(dc, LOGPIXELSX));
    ::ReleaseDC(nullptr, dc);
  }
  return metrics;
}

}  // namespace ruvo::os::session
