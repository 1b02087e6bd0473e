// Crash handling helpers: the privacy scrub applied to every text that is logged or
// leaves the PC, and the splitting of crash-log header lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/util.h"

namespace ruvo::crash {

// Placeholders: "%USERPROFILE%" for the profile path, "<user>" for the user name,
// "<path>" for any other absolute path. An empty profile path or user name switches
// that step off.
std::string scrub(std::string_view text, std::string_view profile, std::string_view user);
// Only the profile path and user name steps of scrub().
std::string scrub_user(std::string_view text, std::string_view profile, std::string_view user);
// Replaces every occurrence of `needle`, with 'A'..'Z' folded on both sides; matches do
// not overlap. An empty needle changes nothing.
std::string replace_ci(std::string_view text, std::string_view needle,
                       std::string_view replacement);

// The next non-empty trimmed piece of a character split.
std::optional<std::string_view> trimmed_pieces(util::SplitWalk& walk);

}  // namespace ruvo::crash
