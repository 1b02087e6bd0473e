// Text helpers of the fault module (UTF-8 in, UTF-8 out).
#pragma once

#include <string>
#include <string_view>

namespace ruvo::fault::detail {

// Without trailing Unicode White_Space (util::trim removes it at both ends).
std::string_view trim_end(std::string_view text);
// Whether the text holds a Hangul syllable (U+AC00 to U+D7A3).
bool has_hangul(std::string_view text);

}  // namespace ruvo::fault::detail
