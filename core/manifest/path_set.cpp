/*
 * Gathers the paths of listed files as normalised keys, so spellings with the same key share one
 * element.
 */
#include "manifest/path_set.h"

#include "util/util.h"

namespace ruvo::commands {

void path_key_set_extend(std::span<const manifest::Entry> entries,
                         std::unordered_set<std::string>& keys) {
  for (const manifest::Entry& entry : entries) keys.insert(util::manifest_path_key(entry.path));
}

std::optional<std::unordered_set<std::string>> manifest_path_set(
    const std::optional<manifest::Manifest>& manifest) {
  // No manifest stays distinct from one that lists no files, which gives an empty set.
  if (!manifest) return std::nullopt;
  std::unordered_set<std::string> keys;
  keys.reserve(manifest->files.size());
  path_key_set_extend(manifest->files, keys);
  return keys;
}

}  // namespace ruvo::commands
