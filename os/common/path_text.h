// Windows path texts, read the same on both sides of the seam.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace ruvo::os::fs::detail {

inline bool is_sep(char c) { return c == '\\' || c == '/'; }
inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "\\?\" or "\\.\" with either separator.
inline bool has_device_prefix(std::string_view p) {
  return p.size() >= 4 && is_sep(p[0]) && is_sep(p[1]) && (p[2] == '?' || p[2] == '.') &&
         is_sep(p[3]);
}

inline bool has_drive(std::string_view p) { return p.size() >= 2 && is_ascii_letter(p[0]) && p[1] == ':'; }

// Characters Windows refuses inside a name.
inline bool valid_component(std::string_view name) {
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' ||
           c == '*';
  });
}

// Length of the root part: "C:\", "\\?\C:\", "\\server\share\", "\" or "C:".
inline std::size_t root_length(std::string_view p) {
  std::size_t i = 0;
  if (has_device_prefix(p)) {
    i = 4;
  } else if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
    i = 2;
    for (int part = 0; part < 2; ++part) {  // server, then share
      while (i < p.size() && !is_sep(p[i])) ++i;
      if (part == 0 && i < p.size()) ++i;
    }
    if (i < p.size()) ++i;
    return i;
  }
  if (has_drive(p.substr(i))) i += 2;
  if (i < p.size() && is_sep(p[i])) ++i;
  return i;
}

}  // namespace ruvo::os::fs::detail
