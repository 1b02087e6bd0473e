/*
 * Decides whether the start can go on: a usable runtime is logged and lets it continue, otherwise
 * the reason is reported and an exit code returned.
 */
#include "win32/runtime_check.h"

#include <fmt/format.h>

#include <cstdio>
#include <optional>

#include "log/log.h"
#include "os/shell.h"

namespace ruvo::win32 {

std::expected<webview::Runtime, std::string> usable_runtime() {
  return webview::find_runtime(webview::program_arch());
}

int runtime_missing(std::string_view why) {
  const std::string line = fmt::format("[shell] no window: {}", why);
  log::log(line);
  std::fprintf(stderr, "%s\n", line.c_str());
  constexpr int IDYES = 6;
  // The box blocks until it is answered; a page that fails to open is only logged and leaves the
  // exit code unchanged.
  if (os::shell::message_box(RUNTIME_MISSING_TEXT, "RU:VO", RUNTIME_MISSING_STYLE) == IDYES) {
    if (auto opened = os::shell::open_url(RUNTIME_DOWNLOAD_URL); !opened)
      log::log(fmt::format("[shell] the download page did not open: {}", opened.error()));
  }
  return RUNTIME_MISSING_EXIT;
}

std::optional<int> require_runtime() {
  auto runtime = usable_runtime();
  if (!runtime) return runtime_missing(runtime.error());
  log::log(fmt::format("[shell] web view runtime {} at {}", runtime->version, runtime->folder));
  return std::nullopt;
}

}  // namespace ruvo::win32
