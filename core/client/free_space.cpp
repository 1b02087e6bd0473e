/*
 * Passes the folder to env::free_space_mb and hands back its answer unchanged.
 */
#include "client/free_space.h"
#include "env/env.h"

namespace ruvo::client {

std::optional<std::uint64_t> free_space(std::string_view folder) {
  return env::free_space_mb(folder);
}

}  // namespace ruvo::client
