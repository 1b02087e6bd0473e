// Windows path texts: resolution through the world's drive table, and the text helpers.
#include <algorithm>
#include <vector>

#include "os/fs.h"
#include "os/world.h"

namespace ruvo::os::fs {

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "\\?\" or "\\.\" with either separator.
bool has_device_prefix(std::string_view p) {
  return p.size() >= 4 && is_sep(p[0]) && is_sep(p[1]) && (p[2] == '?' || p[2] == '.') &&
         is_sep(p[3]);
}

bool has_drive(std::string_view p) { return p.size() >= 2 && is_ascii_letter(p[0]) && p[1] == ':'; }

// Characters Windows refuses inside a name.
bool valid_component(std::string_view name) {
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' ||
           c == '*';
  });
}

// Length of the root part: "C:\", "\\?\C:\", "\\server\share\", "\" or "C:".
std::size_t root_length(std::string_view p) {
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

std::string join(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!out.empty() && !is_sep(out.back())) out += '\\';
  out += name;
  return out;
}

std::string join(std::string_view base, std::initializer_list<std::string_view> names) {
  std::string out(base);
  for (const std::string_view name : names) out = join(out, name);
  return out;
}

std::string parent(std::string_view path) {
  const std::size_t root = root_length(path);
  std::size_t end = path.size();
  while (end > root && is_sep(path[end - 1])) --end;
  if (end <= root) return {};  // a root, or nothing, has no parent
  std::size_t start = end;
  while (start > root && !is_sep(path[start - 1])) --start;
  while (start > root && is_sep(path[start - 1])) --start;
  return std::string(path.substr(0, start));
}

std::string file_name(std::string_view path) {
  const std::size_t root = root_length(path);
  std::size_t end = path.size();
  while (end > root && is_sep(path[end - 1])) --end;
  std::size_t start = end;
  while (start > root && !is_sep(path[start - 1])) --start;
  std::string_view name = path.substr(start, end - start);
  if (name == "." || name == "..") return {};
  return std::string(name);
}

}  // namespace ruvo::os::fs
