// Windows path texts resolved through the world's drive table.
#include <algorithm>
#include <vector>

#include "os/common/path_text.h"
#include "os/fs.h"
#include "os/world.h"

namespace ruvo::os::fs {

namespace {

using detail::has_device_prefix;
using detail::has_drive;
using detail::is_sep;
using detail::valid_component;

IoError error(std::int32_t code) { return IoError::from_code(code); }

}  // namespace

IoResult<std::string> native_path(std::string_view path) {
  if (path.empty()) return std::unexpected(error(win::kPathNotFound));
  std::string_view p = path;
  if (has_device_prefix(p)) {
    p.remove_prefix(4);
    if (p.size() >= 3 && (p.substr(0, 3) == "UNC" || p.substr(0, 3) == "unc") &&
        (p.size() == 3 || is_sep(p[3]))) {
      return std::unexpected(error(win::kBadNetpath));
    }
  } else if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
    return std::unexpected(error(win::kBadNetpath));  // no network shares here
  }

  if (!has_drive(p)) {
    std::string native(p);
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
  }

  auto folder = world::drive_folder(p[0]);
  if (!folder) return std::unexpected(error(win::kPathNotFound));

  // Windows folds "." and ".." before the file system sees the path, and ".." stops at
  // the drive root; doing the same keeps every drive path inside its drive folder.
  std::vector<std::string_view> parts;
  std::string_view rest = p.substr(2);
  while (!rest.empty()) {
    std::size_t n = 0;
    while (n < rest.size() && !is_sep(rest[n])) ++n;
    std::string_view part = rest.substr(0, n);
    rest.remove_prefix(n < rest.size() ? n + 1 : n);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    if (!valid_component(part)) return std::unexpected(error(win::kInvalidName));
    parts.push_back(part);
  }
  std::string native = *folder;
  for (auto part : parts) {
    native += '/';
    native += part;
  }
  return native;
}

}  // namespace ruvo::os::fs
