// Partial downloads that a later install can never use: their target left the manifest, or
// the target is already complete and recorded.
#include <fmt/format.h>

#include "install/installed_record.h"
#include "install/leftover_parts.h"
#include "install/store.h"
#include "log/log.h"
#include "os/fs.h"
#include "util/util.h"

namespace ruvo::install {

namespace fs = os::fs;

namespace {

// Folders deeper than this below a scan folder are not entered.
constexpr std::uint32_t MAX_SCAN_DEPTH = 5;

// The size test refuses a name that is nothing but the suffix, since cutting it off would leave no
// target name. Upper and lower case count as the same.
bool is_part_name(std::string_view name) {
  return name.size() > PART_SUFFIX.size() && util::ascii_lowercase(name).ends_with(PART_SUFFIX);
}

bool is_plain_dir(const fs::Metadata& meta) { return meta.is_dir && !meta.is_reparse_point; }

// Why the part file can go, or none when the next install may resume it.
std::optional<std::string_view> stale_reason(
    const std::map<std::string, const manifest::Entry*, std::less<>>& index,
    std::string_view target_rel, const std::string& target_path, const Installed& installed) {
  // The lookup works only while manifest_path_key gives the same form as this text: lower case,
  // with backslashes, starting at "ruvo".
  const auto found = index.find(util::ascii_lowercase(target_rel));
  if (found == index.end()) return "target is no longer in the manifest";
  const manifest::Entry& entry = *found->second;
  const auto meta = fs::symlink_metadata(target_path);
  // A target that is missing, not a plain file or of another size still has to be fetched, so its
  // part file is kept for resuming.
  if (!meta || meta->is_dir || meta->is_reparse_point || meta->size != entry.size) {
    return std::nullopt;
  }
  // The right size alone does not prove the content. The record must agree on size and digest too,
  // which spares hashing the target here.
  const auto record = installed.files.find(record_key(entry.path));
  if (record == installed.files.end() || record->second.size != entry.size ||
      record->second.sha256 != util::ascii_lowercase(entry.sha256)) {
    return std::nullopt;
  }
  return "target file is complete";
}

}  // namespace

// The pairs point into `entries`, so the list must outlive them and must not be resized meanwhile.
void entry_keys(std::span<const manifest::Entry> entries,
                std::vector<std::pair<std::string, const manifest::Entry*>>& out) {
  for (const manifest::Entry& entry : entries) out.emplace_back(manifest_path_key(entry.path), &entry);
}

void part_path_items(std::string_view base, std::span<const std::string_view> names,
                     std::vector<PartScanItem>& out) {
  const std::string product = fs::join(base, "RUVO");
  for (const std::string_view name : names) {
    out.push_back(PartScanItem{fs::join(product, name), fmt::format("ruvo\\{}", name), 0});
  }
}

CleanupResult clean_stale_parts(const manifest::Manifest& manifest, std::string_view gta_dir,
                                const Installed& installed) {
  CleanupResult result;
  std::vector<std::pair<std::string, const manifest::Entry*>> keyed;
  entry_keys(manifest.files, keyed);
  const std::map<std::string, const manifest::Entry*, std::less<>> index(keyed.begin(),
                                                                          keyed.end());

  // The loop checks only folders below RUVO, so a link at RUVO itself has to be caught here or the
  // scan would delete files in another place.
  const auto product = fs::symlink_metadata(fs::join(gta_dir, "RUVO"));
  if (!product || product->is_reparse_point) return result;

  std::vector<PartScanItem> work;
  part_path_items(gta_dir, PART_SCAN_FOLDERS, work);
  while (!work.empty()) {
    // Moved out before the pop, because pushing subfolders below may reallocate the vector.
    const PartScanItem item = std::move(work.back());
    work.pop_back();
    // Scan folders may not exist, and a queued one may have changed since it was listed, so each
    // is looked at again when its turn comes.
    const auto meta = fs::symlink_metadata(item.path);
    if (!meta || !is_plain_dir(*meta)) continue;
    const auto entries = fs::read_dir(item.path);
    if (!entries) continue;
    for (const fs::DirEntry& dir_entry : *entries) {
      if (dir_entry.metadata.is_reparse_point) continue;
      // The converted name serves matching and the log; the path keeps the name as the directory
      // gave it, so that file calls reach the real file.
      const std::string name = util::to_valid_utf8(dir_entry.name);
      const std::string path = fs::join(item.path, dir_entry.name);
      const std::string rel = fmt::format("{}\\{}", item.rel, name);
      if (dir_entry.metadata.is_dir) {
        if (item.depth <= MAX_SCAN_DEPTH) work.push_back(PartScanItem{path, rel, item.depth + 1});
        continue;
      }
      if (!is_part_name(name)) continue;
      // Cuts the suffix off, so "ruvo\packs\a.bin.ruvo-part" gives "ruvo\packs\a.bin"; the same
      // cut on the absolute path gives the target on disk.
      const std::string_view target_rel =
          std::string_view(rel).substr(0, rel.size() - PART_SUFFIX.size());
      const std::string target_path = path.substr(0, path.size() - PART_SUFFIX.size());
      const auto reason = stale_reason(index, target_rel, target_path, installed);
      if (!reason) continue;
      // A file that cannot be deleted is neither logged nor counted.
      if (!fs::remove_file(path)) continue;
      // The size comes from the directory listing, so it is still known after the deletion.
      const std::uint64_t size = dir_entry.metadata.size;
      log::log(fmt::format("[cleanup] removed {}.ruvo-part ({} bytes freed): {}", target_rel, size,
                           *reason));
      ++result.count;
      result.bytes += size;
    }
  }
  return result;
}

}  // namespace ruvo::install
