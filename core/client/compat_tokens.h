// Compatibility-layer tokens of the game's executable.
#pragma once

#include <string>
#include <string_view>

namespace ruvo::client {

// "RUNASADMIN", or a Windows-version mode ("WIN...", "VISTA..."), ASCII case ignored.
bool is_harmful_compat_token(std::string_view token);
bool has_harmful_compat_token(std::string_view value);
// The other tokens, in their order and spelling, joined by single blanks.
std::string drop_harmful_compat_tokens(std::string_view value);
// The display-scaling tokens, upper-cased, each once, in order of first appearance.
std::string dpi_layer_tokens(std::string_view value);

}  // namespace ruvo::client
