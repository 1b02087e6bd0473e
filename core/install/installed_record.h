// The installed-files record (installed.json in the product folder).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace ruvo::install {

struct InstalledFile {
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hexadecimal; not checked when reading
  friend bool operator==(const InstalledFile&, const InstalledFile&) = default;
};

struct Installed {
  std::uint64_t manifest_version = 0;
  // Key: path relative to the GTA folder as written ('\' separators); byte order.
  std::map<std::string, InstalledFile> files;
  friend bool operator==(const Installed&, const Installed&) = default;
};

// Reads installed.json; a key that occurs twice in `files` keeps its later value. The error
// text ends with " at line L column C".
std::expected<Installed, std::string> installed_from_json(std::string_view bytes);
// Pretty text (two-space indent): manifest_version first, files in key order.
std::string installed_to_json(const Installed& installed);

}  // namespace ruvo::install
