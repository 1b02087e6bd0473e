// The safe relative path rule: a path from the manifest may name only a file inside the
// GTA folder, and only by a name Windows keeps as written.
#include "manifest/manifest.h"
#include "util/util.h"

namespace ruvo::client {

namespace {

bool is_device_stem(std::string_view part) {
  const std::string stem = util::ascii_uppercase(part.substr(0, part.find('.')));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// The installer names a file it is still downloading after its target with this suffix; a
// listed path of that form would be taken for one of those and deleted by the clean-up.
constexpr std::string_view PARTIAL_SUFFIX = ".ruvo-part";

bool is_partial_name(std::string_view part) {
  return part.size() >= PARTIAL_SUFFIX.size() &&
         util::ascii_lowercase(part.substr(part.size() - PARTIAL_SUFFIX.size())) == PARTIAL_SUFFIX;
}

bool is_safe_part(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  if (is_partial_name(part)) return false;
  if (part.back() == ' ' || part.back() == '.') return false;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const auto c = static_cast<unsigned char>(part[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < part.size() && static_cast<unsigned char>(part[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(part[i + 1]) >= 0x80) {
      return false;
    }
    switch (c) {
      case ':': case '<': case '>': case '"': case '|': case '?': case '*': return false;
      default: break;
    }
  }
  // A part that begins with '.' has an empty stem and is never a device.
  return part.front() == '.' || !is_device_stem(part);
}

}  // namespace

std::expected<std::string, manifest::BadPath> safe_relative_path(std::string_view path) {
  if (path.empty()) return std::unexpected(manifest::BadPath{std::string(path)});
  std::string joined;
  joined.reserve(path.size());
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = path.find_first_of("\\/", pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (!is_safe_part(part)) return std::unexpected(manifest::BadPath{std::string(path)});
    if (!joined.empty()) joined.push_back('\\');
    joined.append(part);
    if (end == path.size()) break;
    pos = end + 1;
  }
  return joined;
}

}  // namespace ruvo::client
