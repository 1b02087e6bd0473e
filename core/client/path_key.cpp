#include <unicode/unistr.h>

#include "client/path_key.h"
#include "util/util.h"

namespace ruvo::client {

namespace {

// Full Unicode lower-casing of an ICU string, through the one lower-casing of util.
std::string unicode_lowercase(const icu::UnicodeString& text) {
  std::string utf8;
  text.toUTF8String(utf8);
  return util::unicode_lowercase(utf8);
}

}  // namespace

std::string path_key(std::string_view path) {
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(path.data(), static_cast<int32_t>(path.size())));
  text.findAndReplace(u"/", u"\\");
  if (text.startsWith(u"\\\\?\\UNC\\")) {
    text.replace(0, 8, u"\\\\");
  } else if (text.startsWith(u"\\\\?\\")) {
    text.remove(0, 4);
  }
  int32_t end = text.length();
  while (end > 0 && text.charAt(end - 1) == u'\\') --end;
  text.truncate(end);
  return unicode_lowercase(text);
}

std::vector<PathRiskClass> path_risk_classes(std::string_view path) {
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(path.data(), static_cast<int32_t>(path.size())));
  text.findAndReplace(u"/", u"\\");
  const std::string lower = unicode_lowercase(text);

  bool program_files = false;
  bool onedrive = false;
  std::string_view rest(lower);
  while (true) {
    const std::size_t sep = rest.find('\\');
    const std::string_view component = rest.substr(0, sep);
    if (component == "program files" || component == "program files (x86)") program_files = true;
    if (component.starts_with("onedrive")) onedrive = true;
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  bool non_ascii = false;
  for (const char c : path) {
    if (static_cast<unsigned char>(c) >= 0x80) non_ascii = true;
  }

  std::vector<PathRiskClass> classes;
  if (program_files) classes.emplace_back("program_files");
  if (onedrive) classes.emplace_back("onedrive");
  if (non_ascii) classes.emplace_back("non_ascii");
  return classes;
}

std::vector<std::string> path_keys(std::span<const std::string> paths) {
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  for (const std::string& path : paths) keys.push_back(path_key(util::to_valid_utf8(path)));
  return keys;
}

}  // namespace ruvo::client
