// A build without the web view's SDK (no dotnet when it was configured): the start ends
// where the window would open, after the same runtime check.
#include <cstdio>

#include "os/shell.h"
#include "win32/runtime_check.h"
#include "win32/webview_host.h"

namespace ruvo::win32 {

int run_window(const std::vector<std::string>&) {
  if (auto code = require_runtime()) return *code;
  std::fputs("This build has no window: only --selftest PATH and --vulkan-probe run.\n", stderr);
  // Its caption is the window's title, so that a second start finds this box as it would
  // find the window.
  os::shell::message_box("이 빌드에는 RU:VO 접속기 화면이 없습니다.", "RU:VO", 0x10);
  return 101;
}

}  // namespace ruvo::win32
