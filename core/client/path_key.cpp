/*
 * Brings different spellings of a Windows path to one comparison key and sorts a path into risk
 * classes by its folder names and bytes. Both first turn '/' into '\' and invalid UTF-8 into
 * replacement characters.
 */
#include "client/path_key.h"

#include <algorithm>

#include "util/util.h"

namespace ruvo::client {

namespace {

// Every '/' of the valid UTF-8 form of `path` turned into '\'.
std::string backslashed(std::string_view path) {
  std::string text = util::to_valid_utf8(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

}  // namespace

std::string path_key(std::string_view path) {
  std::string text = backslashed(path);
  // The longer prefix is tested first because it also begins with "\\?\". So "\\?\UNC\srv\Logs\"
  // gives "\\srv\logs".
  if (text.starts_with("\\\\?\\UNC\\")) {
    text.replace(0, 8, "\\\\");
  } else if (text.starts_with("\\\\?\\")) {
    text.erase(0, 4);
  }
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return util::unicode_lowercase(text);
}

std::vector<PathRiskClass> path_risk_classes(std::string_view path) {
  const std::string lower = util::unicode_lowercase(backslashed(path));

  bool program_files = false;
  bool onedrive = false;
  std::string_view rest(lower);
  while (true) {
    const std::size_t sep = rest.find('\\');
    const std::string_view component = rest.substr(0, sep);
    // Whole names count here, so "program files old" is no match, while "onedrive - work" matches
    // below by its prefix.
    if (component == "program files" || component == "program files (x86)") program_files = true;
    if (component.starts_with("onedrive")) onedrive = true;
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  bool non_ascii = false;
  // Reads the original bytes, since lower-casing can turn a non-ASCII letter into ASCII: the
  // Kelvin sign becomes 'k'.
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
