// A normal start of the Windows program once its checks have passed: the runtime, the
// application context on its own thread, the command layer and the window.
#include <cstdio>

#include "commands/helpers.h"
#include "commands/system_probe.h"
#include "commands/tasks.h"
#include "launch/attempt.h"
#include "main/main.h"
#include "win32/runtime_check.h"
#include "win32/webview_host.h"

namespace ruvo::win32 {

int run_window(const std::vector<std::string>&) {
  if (auto code = require_runtime()) return *code;
  if (!loader_present()) return runtime_missing("no WebView2Loader.dll beside the program");

  std::expected<main::Context, std::string> context = main::context_thread(assets::embedded());
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 101;
  }
  // Never destroyed: command tasks may still run when the window closes.
  static commands::Ctx* const ctx = new commands::Ctx;
  commands::set_launch_body(&launch::launch_command);
  // The probe's Vulkan child is this program in its "--vulkan-probe" mode.
  commands::set_client_probe_body([] { return std::optional(commands::probe_saved_folders()); });
  main::ShellOptions options;
  options.setup = &main::setup;
  options.invoke_handler = main::command_handler(commands::Dispatcher(*ctx));
  std::expected<int, std::string> result = main::run_shell(*context, std::move(options));
  // A runtime that is registered but does not start is as good as missing for the player.
  if (const std::string broken = runtime_failure(); !broken.empty()) return runtime_missing(broken);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 101;
  }
  return *result;
}

}  // namespace ruvo::win32
