// The manifest path keys of listed files.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <unordered_set>

#include "manifest/manifest.h"

namespace ruvo::commands {

// Adds the manifest path key of each entry's path ('/' as '\', ASCII lower case).
void path_key_set_extend(std::span<const manifest::Entry> entries,
                         std::unordered_set<std::string>& keys);
// The manifest path keys of the manifest's files; none without a manifest.
std::optional<std::unordered_set<std::string>> manifest_path_set(
    const std::optional<manifest::Manifest>& manifest);

}  // namespace ruvo::commands
