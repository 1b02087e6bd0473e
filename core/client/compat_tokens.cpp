// Tokens of Windows compatibility-layer values: which ones break the game, which ones
// (display scaling) may stay.

#include <algorithm>
#include <array>

#include "client/compat_tokens.h"
#include "util/util.h"

namespace ruvo::client {

namespace {

// Pieces of `value` between runs of Unicode white space; empty pieces do not count.
std::vector<std::string_view> tokens(std::string_view value) {
  // The pieces are views into `value`, so they last only as long as the text it points to.
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  std::optional<std::size_t> start;
  while (pos < value.size()) {
    // next_code_point moves `pos` past the character, so its start is kept here: a piece must end
    // before the white space and begin at its own first byte.
    const std::size_t at = pos;
    const std::optional<char32_t> c = util::next_code_point(value, pos);
    // An ill-formed sequence is never white space.
    const bool space = c && util::is_white_space(*c);
    if (space && start) {
      out.push_back(value.substr(*start, at - *start));
      start.reset();
    } else if (!space && !start) {
      start = at;
    }
  }
  // A piece that runs to the end of the text has no white space after it to close it.
  if (start) out.push_back(value.substr(*start));
  return out;
}

std::string join_blank(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    // The test is on the joined text, not on an index, so it relies on non-empty parts, which
    // tokens() guarantees.
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace

bool is_harmful_compat_token(std::string_view token) {
  const std::string upper = util::ascii_uppercase(token);
  // The version modes are matched by prefix: "WinXPSp3" becomes "WINXPSP3" and counts as harmful,
  // while "HIGHDPIAWARE" matches none of the three tests.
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
    // Both searches below compare the upper-cased form, so "HighDpiAware HIGHDPIAWARE" yields a
    // single "HIGHDPIAWARE".
    std::string upper = util::ascii_uppercase(t);
    if (std::find(dpi.begin(), dpi.end(), upper) == dpi.end()) continue;
    if (std::find(kept.begin(), kept.end(), upper) != kept.end()) continue;
    kept.push_back(std::move(upper));
  }
  return join_blank(kept);
}

}  // namespace ruvo::client
