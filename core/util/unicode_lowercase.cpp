#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "util/util.h"

namespace ruvo::util {

std::string unicode_lowercase(std::string_view text) {
  icu::UnicodeString wide =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

}  // namespace ruvo::util
