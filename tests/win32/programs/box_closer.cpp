// Finds the launcher's message box on the display, writes what it shows and answers it:
//   box_closer.exe <report file> yes|no <wait ms>
// The report (UTF-8) has the lines "text matches" or "text: <what it showed>", "buttons: yes
// no" for the buttons found, and "other windows: N" for top-level windows titled "RU:VO" that
// are not the box. Exit code 0 when a box was found and answered, 1 when none came.
#include <windows.h>

#include <cstdio>
#include <string>

#include "win32/runtime_check.h"

namespace {

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring text_of(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring class_of(HWND window) {
  wchar_t name[256] = {};
  ::GetClassNameW(window, name, 256);
  return name;
}

// The box's message is its longest static text (the icon is a static without text).
BOOL CALLBACK longest_static(HWND child, LPARAM out) {
  auto& best = *reinterpret_cast<std::wstring*>(out);
  if (_wcsicmp(class_of(child).c_str(), L"Static") == 0) {
    std::wstring text = text_of(child);
    if (text.size() > best.size()) best = std::move(text);
  }
  return TRUE;
}

BOOL CALLBACK count_others(HWND window, LPARAM out) {
  if (text_of(window) == L"RU:VO" && class_of(window) != L"#32770") ++*reinterpret_cast<int*>(out);
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const bool yes = std::wstring(argv[2]) == L"yes";
  const DWORD wait_ms = static_cast<DWORD>(_wtoi(argv[3]));
  HWND box = nullptr;
  // The box appears when the launcher gets there; a window is the signal.
  const ULONGLONG until = ::GetTickCount64() + wait_ms;
  while ((box = ::FindWindowW(L"#32770", L"RU:VO")) == nullptr && ::GetTickCount64() < until) ::Sleep(50);
  if (box == nullptr) return 1;

  std::wstring message;
  ::EnumChildWindows(box, longest_static, reinterpret_cast<LPARAM>(&message));
  // MessageBoxW shows CR LF where the text has LF.
  std::wstring shown;
  for (wchar_t c : message)
    if (c != L'\r') shown += c;
  int others = 0;
  ::EnumWindows(count_others, reinterpret_cast<LPARAM>(&others));

  std::string report;
  const std::string text = utf8(shown);
  report += text == ruvo::win32::RUNTIME_MISSING_TEXT ? "text matches\n" : "text: " + text + "\n";
  report += "buttons:";
  if (::GetDlgItem(box, IDYES) != nullptr) report += " yes";
  if (::GetDlgItem(box, IDNO) != nullptr) report += " no";
  if (::GetDlgItem(box, IDOK) != nullptr) report += " ok";
  report += "\nother windows: " + std::to_string(others) + "\n";
  if (FILE* out = _wfopen(argv[1], L"wb")) {
    std::fwrite(report.data(), 1, report.size(), out);
    std::fclose(out);
  }
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(yes ? IDYES : IDNO, BN_CLICKED), 0);
  return 0;
}
