/*
 * Uppercases only a to z; the bytes of multi-byte UTF-8 characters stay unchanged.
 */
#include "util/util.h"

namespace ruvo::util {

std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace ruvo::util
