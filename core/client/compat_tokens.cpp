// Tokens of Windows compatibility-layer values: which ones break the game, which ones
// (display scaling) may stay.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "client/compat_tokens.h"
#include "util/util.h"

namespace ruvo::client {

namespace {

// Pieces of `value` between runs of Unicode white space; empty pieces do not count.
std::vector<std::string_view> tokens(std::string_view value) {
  std::vector<std::string_view> out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(value.data());
  const auto length = static_cast<std::int32_t>(value.size());
  std::int32_t i = 0;
  std::int32_t start = -1;
  while (i < length) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    // An ill-formed byte (c < 0) is never white space.
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && start >= 0) {
      out.push_back(value.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
      start = -1;
    } else if (!space && start < 0) {
      start = at;
    }
  }
  if (start >= 0) out.push_back(value.substr(static_cast<std::size_t>(start)));
  return out;
}

std::string join_blank(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace

bool is_harmful_compat_token(std::string_view token) {
  const std::string upper = util::ascii_uppercase(token);
  return upper == "RUNASADMIN" || upper.starts_with("WIN") || upper.starts_with("VISTA");
}

bool has_harmful_compat_token(std::string_view value) {
  for (const std::string_view t : tokens(value)) {
    if (is_harmful_compat_token(t)) return true;
  }
  return false;
}

std::string drop_harmful_compat_tokens(std::string_view value) {
  std::vector<std::string> kept;
  for (const std::string_view t : tokens(value)) {
    if (!is_harmful_compat_token(t)) kept.emplace_back(t);
  }
  return join_blank(kept);
}

std::string dpi_layer_tokens(std::string_view value) {
  static constexpr std::array<std::string_view, 3> dpi = {"HIGHDPIAWARE", "DPIUNAWARE", "GDIDPISCALING"};
  std::vector<std::string> kept;
  for (const std::string_view t : tokens(value)) {
    std::string upper = util::ascii_uppercase(t);
    if (std::find(dpi.begin(), dpi.end(), upper) == dpi.end()) continue;
    if (std::find(kept.begin(), kept.end(), upper) != kept.end()) continue;
    kept.push_back(std::move(upper));
  }
  return join_blank(kept);
}

}  // namespace ruvo::client
