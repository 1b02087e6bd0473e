/*
 * Passes on the count of active audio outputs, or words the failure from the call's name and, when
 * present, its HRESULT.
 */
#include <fmt/format.h>

#include "env/env.h"
#include "os/session.h"

namespace ruvo::env {

std::expected<std::uint32_t, std::string> count_audio_outputs() {
  auto count = os::session::active_audio_outputs();
  if (count) return *count;
  const auto& e = count.error();
  if (!e.hresult) return std::unexpected(fmt::format("{} returned null", e.call));
  return std::unexpected(fmt::format("{}: 0x{:08x}", e.call, *e.hresult));
}

}  // namespace ruvo::env
