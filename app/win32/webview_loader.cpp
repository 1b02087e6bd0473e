// The web view's environment through the SDK's loader library, found beside the program
// only (never through the search path), by its documented entry point.
#include <windows.h>

#include <webview2_uuids.h>

#include <string>

#include "win32/webview_host.h"

namespace ruvo::win32 {

namespace {

std::wstring loader_path() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0) return {};
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    self.resize(self.size() * 2);
  }
  const std::size_t slash = self.find_last_of(L"\\/");
  return (slash == std::wstring::npos ? std::wstring() : self.substr(0, slash + 1)) + L"WebView2Loader.dll";
}

}  // namespace

bool loader_present() {
  const std::wstring path = loader_path();
  const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

long create_environment(const std::wstring& user_data_folder,
                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  const std::wstring path = loader_path();
  if (path.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // Its own dependencies come from its folder or the system's, not the search path.
  HMODULE loader = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (loader == nullptr) return HRESULT_FROM_WIN32(::GetLastError());
  using CreateFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  const auto create = reinterpret_cast<CreateFn>(
      reinterpret_cast<void*>(::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  // No browser folder: the installed evergreen runtime. The library stays loaded for the
  // life of the process, as the environment needs it.
  return create(nullptr, user_data_folder.empty() ? nullptr : user_data_folder.c_str(), nullptr, done);
}

}  // namespace ruvo::win32
