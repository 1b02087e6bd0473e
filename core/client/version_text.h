// Version texts as the game side checks them (driver and runtime versions).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "env/env.h"

namespace ruvo::client {

// The trimmed text when it is 1 to 80 bytes of 1 to 8 dot-separated parts of ASCII digits;
// otherwise none. The check lives with the environment probes, which need it too.
inline std::optional<std::string> clean_version_text(std::string_view text) { return env::clean_version_text(text); }

}  // namespace ruvo::client
