/*
 * Runs child programs under a time limit and turns their output into lines; the PowerShell queries
 * and the Vulkan probe share one loop for this. The loop asks whether the child has ended, checks
 * the time, then reads the pipe for a moment, and after the exit it drains what is left. Failures
 * are logged under the caller's label and all come back as none, so a caller cannot tell a timeout
 * from a bad exit code.
 */
#include <fmt/format.h>

#include <chrono>

#include "env/env.h"
#include "log/log.h"
#include "os/fs.h"
#include "os/process.h"
#include "os/session.h"
#include "util/util.h"

namespace ruvo::env {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr auto POLL_INTERVAL = 50ms;
constexpr std::uint64_t POWERSHELL_TIMEOUT_S = 15;
constexpr std::uint64_t VULKAN_TIMEOUT_S = 5;

// "exit code: 3"; a negative 32-bit code in hexadecimal ("exit code: 0xc0000005").
std::string exit_text(std::int64_t code) {
  // Cut to 32 bits first, so a code gives the same text whether it arrives as 3221225477 or as
  // -1073741819: both print 0xc0000005.
  const auto as_windows = static_cast<std::int32_t>(static_cast<std::uint32_t>(code));
  if (as_windows < 0) return fmt::format("exit code: {:#x}", static_cast<std::uint32_t>(as_windows));
  return fmt::format("exit code: {}", as_windows);
}

// Kills a child given up on and collects it, so it never outlives its probe.
void kill_and_reap(os::process::Process& child) {
  (void)child.terminate(1);
  (void)child.wait(std::nullopt);
}

}  // namespace

std::vector<std::string> output_lines(std::string_view output) {
  std::string text = util::to_valid_utf8(output);
  // Moves past each leading mark, so a repeated one goes too. At the end of the text the
  // comparison fails and the loop stops.
  std::size_t start = 0;
  while (text.compare(start, BOM.size(), BOM) == 0) start += BOM.size();
  return util::collect_lines(std::string_view(text).substr(start));
}

std::optional<std::vector<std::string>> run_with_timeout(const Command& command, std::uint64_t timeout_s,
                                                         std::string_view label) {
  auto started = os::process::start_piped(
      {command.program, os::process::join_command_line(command.program, command.args), "", std::nullopt});
  if (!started) {
    log::log(fmt::format("{} spawn failed: {}", label, started.error().text()));
    return std::nullopt;
  }
  auto& [child, pipe] = *started;
  const auto start = std::chrono::steady_clock::now();
  std::string output;
  bool open = true;
  while (true) {
    // A zero wait only asks. It comes before the time check, so a child that has already ended is
    // not reported as timed out.
    auto ended = child.wait(0ms);
    if (!ended) {
      log::log(fmt::format("{} wait failed: {}", label, ended.error().text()));
      kill_and_reap(child);
      return std::nullopt;
    }
    if (*ended) break;
    // Whole seconds, rounded down: with a limit of 5, a child at 4.9 seconds goes on. The steady
    // clock keeps changes of the system time out of it.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    if (static_cast<std::uint64_t>(elapsed.count()) >= timeout_s) {
      log::log(fmt::format("{} timed out", label));
      kill_and_reap(child);
      return std::nullopt;
    }
    // Waiting on the pipe paces the poll and keeps it drained.
    if (open) {
      auto read = pipe.read_some(output, POLL_INTERVAL);
      if (!read) {
        log::log(fmt::format("{} read failed: {}", label, read.error().text()));
        kill_and_reap(child);
        return std::nullopt;
      }
      // Once this is false the loop paces itself by waiting on the child, which may close its
      // output and still run on.
      open = *read;
    } else {
      (void)child.wait(POLL_INTERVAL);
    }
  }
  // An exit code that cannot be read becomes -1, so it counts as a failure and is logged as
  // 0xffffffff.
  const std::int64_t code = child.exit_code().value_or(-1);
  if (code != 0) {
    log::log(fmt::format("{} exit: {}", label, exit_text(code)));
    return std::nullopt;
  }
  // What is left in the pipe; a grandchild that keeps the pipe open adds nothing later.
  while (open) {
    const std::size_t before = output.size();
    auto read = pipe.read_some(output, 0ms);
    if (!read) {
      log::log(fmt::format("{} read failed: {}", label, read.error().text()));
      return std::nullopt;
    }
    open = *read;
    // No growth means nothing was waiting, and the output is complete as far as the ended child
    // goes.
    if (output.size() == before) break;
  }
  return output_lines(output);
}

std::string powershell_path() {
  return os::fs::join(os::session::system_folder(), {"WindowsPowerShell", "v1.0", "powershell.exe"});
}

std::optional<std::vector<std::string>> run_powershell(std::string_view script) {
  // The prefix sets the console output to UTF-8 before the script prints, because output_lines
  // reads the bytes as UTF-8.
  const Command command{powershell_path(),
                        {"-NoProfile", "-NonInteractive", "-Command",
                         fmt::format("[Console]::OutputEncoding=[Text.Encoding]::UTF8; {}", script)}};
  return run_with_timeout(command, POWERSHELL_TIMEOUT_S, "environment PowerShell");
}

std::string probe_vulkan_child() {
  auto program = os::process::own_executable();
#ifdef RUVO_TEST_HOOKS
  if (auto probe = util::env_var("RUVO_TEST_VULKAN_PROBE"); probe && !probe->empty()) program = *probe;
#endif
  if (!program) return "unknown";
  // In a process of its own, a probe that crashes or hangs costs at most the time limit and not
  // the launcher.
  const auto lines = run_with_timeout({*program, {"--vulkan-probe"}}, VULKAN_TIMEOUT_S, "vulkan probe");
  if (!lines) return "unknown";
  const std::string_view first = lines->empty() ? std::string_view() : util::trim(lines->front());
  // Only these three words pass, so stray output cannot end up in the report.
  if (first == "ok" || first == "missing" || first == "no_device") return std::string(first);
  return "unknown";
}

}  // namespace ruvo::env
