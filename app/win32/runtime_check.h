// Whether this start can show the page at all, asked before any window exists: the system
// web view's runtime and the loader that creates its environment.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "webview/runtime_finder.h"

namespace ruvo::win32 {

// Microsoft's download page of the evergreen runtime, offered when it is missing.
inline constexpr std::string_view RUNTIME_DOWNLOAD_URL = "https://developer.microsoft.com/microsoft-edge/webview2/";
inline constexpr std::string_view RUNTIME_MISSING_TEXT =
    "RU:VO 접속기의 화면을 띄우려면 Microsoft Edge WebView2 런타임이 필요합니다.\n\n"
    "Microsoft의 WebView2 런타임 다운로드 페이지를 열까요?";
// Yes and No, the error icon.
inline constexpr unsigned RUNTIME_MISSING_STYLE = 0x4 | 0x10;
inline constexpr int RUNTIME_MISSING_EXIT = 101;

// The runtime found for this program's architecture, or why none can be used.
std::expected<webview::Runtime, std::string> usable_runtime();

// The start ends here: the reason goes to the log and the error stream, the player gets a
// box (a GUI program's error stream reaches nobody) that offers the download page, which
// opens on Yes. Returns the exit code.
int runtime_missing(std::string_view why);

// None when the page can be shown; otherwise the exit code after runtime_missing().
std::optional<int> require_runtime();

}  // namespace ruvo::win32
