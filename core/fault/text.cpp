#include "fault/text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace ruvo::fault::detail {

namespace {

// ICU's macros want int32_t lengths; error texts are far below that.
std::int32_t length_of(std::string_view text) {
  return text.size() > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(text.size());
}

}  // namespace

std::string_view trim_end(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t end = length_of(text);
  while (end > 0) {
    std::int32_t i = end;
    UChar32 c = 0;
    U8_PREV(s, 0, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return text.substr(0, static_cast<std::size_t>(end));
}

bool has_hangul(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t length = length_of(text);
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c >= 0xAC00 && c <= 0xD7A3) return true;
  }
  return false;
}

}  // namespace ruvo::fault::detail
