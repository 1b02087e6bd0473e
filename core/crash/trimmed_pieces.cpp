/*
 * Advances the caller's walk to its next piece that is not blank and returns it trimmed.
 */
#include "crash/crash.h"

namespace ruvo::crash {

std::optional<std::string_view> trimmed_pieces(util::SplitWalk& walk) {
  while (const auto piece = util::next_piece(walk)) {
    const std::string_view trimmed = util::trim(*piece);
    if (!trimmed.empty()) return trimmed;
  }
  return std::nullopt;
}

}  // namespace ruvo::crash
