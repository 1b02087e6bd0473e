// Final and short path names on the stand-in (see os/posix/README.md: short_names).
#include "os/path_names.h"

#include <climits>
#include <cstdlib>

#include "os/fs.h"
#include "os/posix/facts.h"
#include "os/process.h"

namespace ruvo::os::path_names {
namespace {

// Folds ASCII letters alone; other bytes, such as those of UTF-8 sequences, must match exactly.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

IoResult<std::string> final_path(std::string_view path) {
  auto native = fs::native_path(path);
  if (!native) return std::unexpected(native.error());
  char resolved[PATH_MAX];
  // realpath resolves links and needs the whole path to exist; each of its failures is reported as
  // a missing file.
  if (::realpath(native->c_str(), resolved) == nullptr) return std::unexpected(IoError::from_code(win::kFileNotFound));
  std::string windows = process::windows_path_of(resolved);
  // A drive path such as C:\a becomes \\?\C:\a. A path outside the world's drives comes back in
  // native form and gets no prefix.
  if (windows.size() >= 2 && windows[1] == ':') return "\\\\?\\" + windows;
  return windows;
}

IoResult<std::string> short_path(std::string_view path) {
  if (!fs::exists(path)) return std::unexpected(IoError::from_code(win::kFileNotFound));
  // A "\\?\" path keeps its prefix in the short form, as Windows returns it.
  std::string_view prefix = path.starts_with("\\\\?\\") ? path.substr(0, 4) : std::string_view();
  std::string_view plain = path.substr(prefix.size());
  auto facts = posix::read_facts();
  if (auto names = facts.find("short_names"); names != facts.end() && names->is_object()) {
    for (auto it = names->begin(); it != names->end(); ++it) {
      // The table is searched without the prefix, which is then put back before the short name.
      if (it->is_string() && iequal(it.key(), plain)) return std::string(prefix) + it->get<std::string>();
    }
  }
  // Without a table entry the path is its own short form.
  return std::string(path);
}

std::size_t max_path_units() {
  // Windows' MAX_PATH (260) less its terminating NUL.
  constexpr std::size_t WINDOWS_LIMIT = 259;
  const auto facts = posix::read_facts();
  // A negative, fractional or non-numeric value is ignored and the Windows limit applies.
  if (auto limit = facts.find("max_path"); limit != facts.end() && limit->is_number_unsigned()) {
    return limit->get<std::size_t>();
  }
  return WINDOWS_LIMIT;
}

}  // namespace ruvo::os::path_names
