// The start-up steps before the window: the command-line modes, the unelevated relaunch
// and the single-instance name. Shared by the Linux program and the Windows one.
#include <fmt/format.h>

#include <cstdio>

#include "client/vulkan.h"
#include "commands/self_test.h"
#include "guard/guard.h"
#include "log/log.h"
#include "main/main.h"

namespace ruvo::main {

namespace {

std::string shell_text(std::optional<bool> elevated) {
  if (!elevated) return "None";
  return *elevated ? "Some(true)" : "Some(false)";
}

}  // namespace

std::optional<int> command_line_mode(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::nullopt;
  if (args[1] == "--selftest") {
    if (args.size() < 3) return 1;
    return commands::self_test(args[2]);
  }
  if (args[1] == "--vulkan-probe") {
    const std::string line = std::string(client::probe_vulkan()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
  }
  return std::nullopt;
}

bool relaunch_mark(const std::vector<std::string>& args) {
  for (const std::string& arg : args)
    if (arg == "--unelevated") return true;
  return false;
}

// Both programs' lock has this name: the Linux one's and the Windows one's mutex.
std::string instance_name(std::string_view identifier) { return "RUVOLauncher-" + std::string(identifier); }

std::optional<int> elevation_step(bool marked) {
  if (!guard::launcher_elevated()) return std::nullopt;
  const std::optional<bool> shell = guard::shell_elevated();
  log::log(fmt::format("[startup] launcher elevated, shell_elevated={} relaunched={}",
                       shell_text(shell), marked));
  if (marked || shell != false) return std::nullopt;
  const auto pid = guard::relaunch_unelevated();
  if (!pid) {
    log::log("[startup] non-elevated relaunch failed: " + pid.error());
    return std::nullopt;
  }
  log::log(fmt::format("[startup] relaunched non-elevated as pid {}", *pid));
  return 0;
}

}  // namespace ruvo::main
