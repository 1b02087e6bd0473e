// Clean-up of partial downloads whose target is no longer wanted.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "install/installed_record.h"
#include "manifest/manifest.h"

namespace ruvo::install {

// Leftover partial downloads: the folders of RUVO that are scanned, in this order.
inline constexpr std::array<std::string_view, 11> PART_SCAN_FOLDERS = {
    "anim", "art", "artwork", "audio", "bin", "data", "gfx", "packs", "tools", "vehicles",
    "weapons"};

struct CleanupResult {
  std::uint32_t count = 0;  // part files deleted
  std::uint64_t bytes = 0;  // bytes they held
  friend bool operator==(const CleanupResult&, const CleanupResult&) = default;
};
// Deletes the .ruvo-part files below the scan folders whose target is no longer listed, or
// whose target is complete and recorded. Never fails: whatever cannot be read is skipped.
CleanupResult clean_stale_parts(const manifest::Manifest& manifest, std::string_view gta_dir,
                                const Installed& installed);
// (manifest path key, entry) of each entry, appended in order.
void entry_keys(std::span<const manifest::Entry> entries,
                std::vector<std::pair<std::string, const manifest::Entry*>>& out);
// A folder the clean-up scans.
struct PartScanItem {
  std::string path;  // absolute
  std::string rel;   // "ruvo\<name>..." as logged
  std::uint32_t depth = 0;
  friend bool operator==(const PartScanItem&, const PartScanItem&) = default;
};
// base\RUVO\<name> with the relative text "ruvo\<name>" and depth 0, per name, appended.
void part_path_items(std::string_view base, std::span<const std::string_view> names,
                     std::vector<PartScanItem>& out);

}  // namespace ruvo::install
