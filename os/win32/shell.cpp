// The shell's dialog, message box and opener on Win32.
#include "os/shell.h"

#include <windows.h>
// (before the other Windows headers, which need its types)
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <mutex>
#include <thread>

#include "os/win32/wide.h"

namespace ruvo::os::shell {

namespace {

using win32::to_utf8;
using win32::to_wide;

std::mutex picker_mutex;
FolderPicker installed_picker;

// IFileOpenDialog in folder mode; it wants a single-threaded apartment, which the
// calling thread may not be, so it runs on a thread of its own.
std::optional<std::string> system_folder_dialog(std::string_view title) {
  std::optional<std::string> chosen;
  const std::wstring wide_title = to_wide(title);
  std::thread([&] {
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
      return;
    IFileOpenDialog* dialog = nullptr;
    if (SUCCEEDED(::CoCreateInstance(__uuidof(FileOpenDialog), nullptr, CLSCTX_INPROC_SERVER,
                                     __uuidof(IFileOpenDialog),
                                     reinterpret_cast<void**>(&dialog)))) {
      FILEOPENDIALOGOPTIONS options = 0;
      if (SUCCEEDED(dialog->GetOptions(&options)))
        dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
      dialog->SetTitle(wide_title.c_str());
      // Closed without a choice: HRESULT_FROM_WIN32(ERROR_CANCELLED).
      if (SUCCEEDED(dialog->Show(nullptr))) {
        IShellItem* item = nullptr;
        if (SUCCEEDED(dialog->GetResult(&item)) && item != nullptr) {
          PWSTR path = nullptr;
          if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path != nullptr)
            chosen = to_utf8(path);
          ::CoTaskMemFree(path);
          item->Release();
        }
      }
      dialog->Release();
    }
    ::CoUninitialize();
  }).join();
  return chosen;
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

void set_folder_picker(FolderPicker picker) {
  std::lock_guard lock(picker_mutex);
  installed_picker = std::move(picker);
}

std::optional<std::string> pick_folder(std::string_view title) {
  FolderPicker picker;
  {
    std::lock_guard lock(picker_mutex);
    picker = installed_picker;
  }
  if (picker) return picker(title);
  return system_folder_dialog(title);
}

int message_box(std::string_view text, std::string_view caption, std::uint32_t style) {
  return ::MessageBoxW(nullptr, to_wide(text).c_str(), to_wide(caption).c_str(), style);
}

std::expected<void, std::string> open_url(std::string_view url) {
  // ShellExecute runs programs and opens files as readily as it opens addresses: only a
  // web address goes to it, whatever the caller has checked before.
  if (!starts_with_ascii_nocase(url, "https://") && !starts_with_ascii_nocase(url, "http://"))
    return std::unexpected(std::string("not a web address"));
  const std::wstring address = to_wide(url);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Waits until the shell has handed the address over; no error dialog of its own.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = address.c_str();
  info.nShow = SW_SHOWNORMAL;
  // The shell's handlers may be COM objects: the calling thread needs an apartment.
  const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const BOOL opened = ::ShellExecuteExW(&info);
  const DWORD error = opened ? ERROR_SUCCESS : ::GetLastError();
  if (SUCCEEDED(init)) ::CoUninitialize();
  if (!opened) return std::unexpected("ShellExecuteExW: " + win32::error_of(error).text());
  return {};
}

}  // namespace ruvo::os::shell
