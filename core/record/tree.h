// JSON from outside read into a tree, and the nesting limit that every reader of JSON keeps.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace ruvo::record {

// No record of ours nests more than a few levels. Trees are copied, compared, written and
// walked by recursive code, so a text nested deeper is refused before any deeper level is
// built: some thousand levels would overflow the stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// The one text of that refusal: "JSON nested deeper than 64 levels".
std::string too_deep_text();

// The tree of one JSON text (only white space around the value). A text that is not JSON
// gives the parser's message; a text nested deeper than MAX_JSON_DEPTH gives too_deep_text(),
// the parse stopping at the first value too deep. Never throws.
std::expected<nlohmann::json, std::string> read_tree(std::string_view text) noexcept;

}  // namespace ruvo::record
