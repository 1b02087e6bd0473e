// Which listed files the game loads as code.
#pragma once

#include <string_view>

namespace ruvo::install {

// The files the game loads as code: "samp.dll", "dinput8.dll", "ruvo/config/patches.json"
// and every ".dll" below "ruvo/bin/" (either separator, ASCII case ignored).
bool is_code_file(std::string_view path);

}  // namespace ruvo::install
