/*
 * Strips trailing white space one suffix at a time and looks for a Hangul syllable by decoding
 * code points until the first hit.
 */
#include "fault/text.h"

#include <optional>

#include "util/util.h"

namespace ruvo::fault::detail {

std::string_view trim_end(std::string_view text) {
  while (const std::size_t length = util::white_space_suffix(text)) text.remove_suffix(length);
  return text;
}

bool has_hangul(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::optional<char32_t> c = util::next_code_point(text, pos);
    // Single letters lie outside the range: U+314B alone gives false.
    if (c && *c >= 0xAC00 && *c <= 0xD7A3) return true;
  }
  return false;
}

}  // namespace ruvo::fault::detail
