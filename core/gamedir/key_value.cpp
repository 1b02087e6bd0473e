/*
 * Takes the next key and value from a split walk: " Key = a=b" gives "key" and "a=b", the value
 * being a view.
 */
#include "gamedir/gamedir.h"

namespace ruvo::gamedir {

std::optional<KeyValue> next_key_value(util::SplitWalk& walk) {
  while (const auto piece = util::next_piece(walk)) {
    const std::size_t eq = piece->find('=');
    if (eq == std::string_view::npos) continue;
    return KeyValue{util::ascii_lowercase(util::trim(piece->substr(0, eq))),
                    util::trim(piece->substr(eq + 1))};
  }
  return std::nullopt;
}

}  // namespace ruvo::gamedir
