// Whether the Vulkan runtime can serve the game: asked in the launcher's own process (its
// probe mode), since a broken driver may take the process down with it.
#pragma once

#include <string_view>

namespace ruvo::client {

// "ok" (the loader finds at least one physical device), "no_device" (it finds none) or
// "missing" (no loader, one of its entry points missing, or no instance).
std::string_view probe_vulkan();

}  // namespace ruvo::client
