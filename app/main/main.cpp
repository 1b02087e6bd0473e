#include "main/main.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "client/vulkan.h"
#include "commands/helpers.h"
#include "commands/self_test.h"
#include "commands/system_probe.h"
#include "commands/tasks.h"
#include "game/game.h"
#include "guard/guard.h"
#include "launch/attempt.h"
#include "log/log.h"
#include "os/session.h"
#include "os/shell.h"

namespace ruvo::main {

int main(int argc, char** argv) {
  // Before everything, the modes included: an older Windows only gets the box.
  if (os::session::windows_version().major < 10) {
    os::shell::message_box("RU:VO 접속기는 Windows 10 이상에서만 실행됩니다.", "RU:VO", 0x10);
    return 0;
  }
  const std::vector<std::string> args(argv, argv + argc);
  if (auto code = command_line_mode(args)) return *code;
  (void)game::trim_user_compat_layers(std::nullopt);
  if (auto code = elevation_step(relaunch_mark(args))) return *code;

  InstanceDecision instance = claim_instance(instance_name(IDENTIFIER));
  if (instance.outcome == InstanceOutcome::raised_other) return 0;

  std::expected<Context, std::string> context = context_thread(assets::embedded());
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 101;
  }

  // Registered before the window opens and never destroyed: command tasks may still run
  // when the window closes. Held by a static so that it stays reachable to the end.
  static commands::Ctx* const ctx = new commands::Ctx;
  commands::set_launch_body(&launch::launch_command);
  // The probe's Vulkan child is this program in its "--vulkan-probe" mode, answered above.
  commands::set_client_probe_body([] { return std::optional(commands::probe_saved_folders()); });
  ShellOptions options;
  options.instance = instance.guard;
  options.setup = &setup;
  options.invoke_handler = command_handler(commands::Dispatcher(*ctx));
  std::expected<int, std::string> result = run_shell(*context, std::move(options));
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 101;
  }
  return *result;
}

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
  // _exit skips the leak check that exit would have run.
  __lsan_do_leak_check();
#endif
  ::_exit(code);
}

}  // namespace ruvo::main
