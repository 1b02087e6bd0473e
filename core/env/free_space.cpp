/*
 * Logs a failed query and gives none, otherwise rounds down to whole megabytes: 1,572,864 bytes
 * give 1.
 */
#include <fmt/format.h>

#include "env/env.h"
#include "log/log.h"
#include "os/fs.h"

namespace ruvo::env {

std::optional<std::uint64_t> free_space_mb(std::string_view folder) {
  auto bytes = os::fs::free_space(folder);
  if (!bytes) {
    log::log(fmt::format("GetDiskFreeSpaceExW failed: {}", bytes.error().text()));
    return std::nullopt;
  }
  return *bytes >> 20;
}

}  // namespace ruvo::env
