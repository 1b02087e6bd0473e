// Text conversions whose tables the platform holds: full Unicode lower case and the Korean
// code page (CP949, a superset of EUC-KR).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ruvo::os::text {

// `utf8` in lower case, locale-independent (ICU's root locale on POSIX, LCMapStringEx with
// the invariant locale on Windows). Invalid sequences become U+FFFD first.
std::string lowercase(std::string_view utf8);

// The one character a CP949 double-byte pair stands for, as UTF-8; none when the pair is
// no character of the code page.
std::optional<std::string> cp949_pair(char lead, char trail);

}  // namespace ruvo::os::text
