// Free space of a folder's volume for the game side.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ruvo::client {

// The free megabytes of a folder's volume for the game side (env::free_space_mb).
std::optional<std::uint64_t> free_space(std::string_view folder);

}  // namespace ruvo::client
