// The text helpers of Windows paths (fs.h).
#include "os/common/path_text.h"
#include "os/fs.h"

namespace ruvo::os::fs {

using detail::is_sep;
using detail::root_length;

// The separator is added only after a non-empty base, so an empty base gives the name alone.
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

// Root separators are never stripped, so "C:\a" gives "C:\" and not "C:", while "C:\a\\b\" gives
// "C:\a".
std::string parent(std::string_view path) {
  const std::size_t root = root_length(path);
  std::size_t end = path.size();
  while (end > root && is_sep(path[end - 1])) --end;
  if (end <= root) return {};  // a root, or nothing, has no parent
  // Steps back over the last name, then over the separators before it.
  std::size_t start = end;
  while (start > root && !is_sep(path[start - 1])) --start;
  while (start > root && is_sep(path[start - 1])) --start;
  return std::string(path.substr(0, start));
}

// Trailing separators are skipped first, so "C:\a\" gives "a"; a bare root gives an empty text.
std::string file_name(std::string_view path) {
  const std::size_t root = root_length(path);
  std::size_t end = path.size();
  while (end > root && is_sep(path[end - 1])) --end;
  std::size_t start = end;
  while (start > root && !is_sep(path[start - 1])) --start;
  std::string_view name = path.substr(start, end - start);
  // These point to a folder and name no entry.
  if (name == "." || name == "..") return {};
  return std::string(name);
}

}  // namespace ruvo::os::fs
