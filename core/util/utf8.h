// UTF-8 decoding shared by the util sources; not part of the module's interface.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ruvo::util::detail {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes the character at `pos` and advances past it. An ill-formed sequence gives
// U+FFFD and advances past its maximal valid prefix (at least one byte), as ICU does.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

void append_utf8(char32_t c, std::string& out);

}  // namespace ruvo::util::detail
