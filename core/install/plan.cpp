// Update planning: which listed files must be downloaded and which recorded files must go,
// adoption of correct files already present, and the bytes a plan still has to fetch.
#include "hash/hash.h"
#include "hash/parallel.h"
#include "install/code_files.h"
#include "install/installed_record.h"
#include "install/plan.h"
#include "install/store.h"
#include "os/fs.h"
#include "util/util.h"

namespace ruvo::install {

namespace fs = os::fs;
using manifest::Entry;
using manifest::EntryKind;

namespace {

// The digest of an existing file (none when it does not exist), read in full.
os::IoResult<std::optional<std::string>> digest_of(const std::string& path, bool cached) {
  if (cached) {
    auto got = hash::hash_file_cached(path);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::nullopt;
    return std::move((*got)->second);
  }
  auto got = hash::hash_file(path);
  if (!got) return std::unexpected(got.error());
  if (!*got) return std::nullopt;
  return std::move((*got)->sha256);
}

// Whether the target holds the wanted digest; a missing file does not.
os::IoResult<bool> holds_digest(const std::string& path, const std::string& wanted, bool cached) {
  auto got = digest_of(path, cached);
  if (!got) return std::unexpected(got.error());
  return got->has_value() && **got == wanted;
}

bool recorded_as(const Installed& installed, const Entry& entry, const std::string& wanted) {
  const auto found = installed.files.find(record_key(entry.path));
  return found != installed.files.end() && found->second.size == entry.size &&
         found->second.sha256 == wanted;
}

// Whether the entry's target is current; an error fails the whole plan.
os::IoResult<bool> is_current(const Entry& entry, const std::string& target,
                              const Installed& installed, bool full) {
  const std::string wanted = util::ascii_lowercase(entry.sha256);
  if (is_code_file(entry.path) || entry.kind == EntryKind::check) {
    return holds_digest(target, wanted, true);
  }
  if (entry.kind == EntryKind::res) {
    const auto meta = fs::symlink_metadata(target);
    if (meta) return true;
    if (meta.error().kind == os::ErrorKind::NotFound) return false;
    return std::unexpected(meta.error());
  }
  if (full) return holds_digest(target, wanted, false);
  const auto meta = fs::metadata(target);
  if (!meta) return false;
  if (meta->size != entry.size) return false;
  if (recorded_as(installed, entry, wanted)) return true;
  return holds_digest(target, wanted, false);
}

// Whether the entry's target is current, after the checks of its path.
os::IoResult<bool> entry_is_current(const Entry& entry, std::string_view gta_dir,
                                    const Installed& installed, bool full) {
  auto rel = checked_rel_path(entry.path);
  if (!rel) return std::unexpected(rel.error());
  if (auto checked = ensure_no_links(gta_dir, *rel); !checked) {
    return std::unexpected(checked.error());
  }
  return is_current(entry, fs::join(gta_dir, *rel), installed, full);
}

// Whether a plain file not yet recorded is present with the listed size and digest.
os::IoResult<bool> adoptable(const Entry& entry, std::string_view gta_dir,
                             const Installed& installed) {
  if (entry.kind != EntryKind::file || is_code_file(entry.path)) return false;
  const auto rel = checked_rel_path(entry.path);
  if (!rel) return false;
  const std::string wanted = util::ascii_lowercase(entry.sha256);
  if (recorded_as(installed, entry, wanted)) return false;
  const std::string target = fs::join(gta_dir, *rel);
  const auto meta = fs::metadata(target);
  if (!meta || meta->size != entry.size) return false;
  return holds_digest(target, wanted, false);
}

}  // namespace

std::set<std::string> manifest_path_set(std::span<const Entry> files) {
  std::set<std::string> keys;
  for (const Entry& entry : files) keys.insert(manifest_path_key(entry.path));
  return keys;
}

bool in_installed_map(const Installed& installed, std::string_view path) {
  return installed.files.contains(record_key(path));
}

std::optional<std::pair<std::string, std::string>> next_removal(RemovalWalk& walk) {
  while (walk.pos < walk.remove.size()) {
    const std::string& path = walk.remove[walk.pos++];
    if (in_installed_map(*walk.installed, path)) return std::pair{manifest_path_key(path), path};
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> collect_removals(RemovalWalk walk) {
  std::vector<std::pair<std::string, std::string>> out;
  while (auto next = next_removal(walk)) out.push_back(std::move(*next));
  return out;
}

void extend_plan_from_map(std::map<std::string, std::string> removals, InstallPlan& plan) {
  for (auto& [key, path] : removals) plan.push_back(PlanItem::remove(std::move(path)));
}

os::IoResult<InstallPlan> plan_update(const manifest::Manifest& manifest,
                                      std::string_view gta_dir, const Installed& installed,
                                      bool full, unsigned threads) {
  // Entries are judged on the pool; the first failure in list order fails the plan.
  std::vector<std::optional<os::IoResult<bool>>> judged(manifest.files.size());
  hash::for_each_index(manifest.files.size(), threads, [&](std::size_t i) {
    judged[i] = entry_is_current(manifest.files[i], gta_dir, installed, full);
    return judged[i]->has_value();
  });
  InstallPlan plan;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const os::IoResult<bool>& current = *judged[i];
    if (!current) return std::unexpected(current.error());
    if (!*current) plan.push_back(PlanItem::fetch(manifest.files[i]));
  }

  const std::set<std::string> listed = manifest_path_set(manifest.files);
  std::map<std::string, std::string> removals;
  // A path listed twice keeps its last spelling.
  for (auto& [key, path] : collect_removals(RemovalWalk(manifest.remove, installed))) {
    removals.insert_or_assign(std::move(key), std::move(path));
  }
  // Only what the record lists is ever planned for deletion.
  for (const auto& [key, file] : installed.files) {
    std::string mkey = manifest_path_key(key);
    if (listed.contains(mkey)) continue;
    removals.try_emplace(std::move(mkey), key);
  }
  extend_plan_from_map(std::move(removals), plan);
  return plan;
}

os::IoResult<std::uint32_t> adopt_present_files(const manifest::Manifest& manifest,
                                                std::string_view gta_dir, Installed& installed,
                                                unsigned threads) {
  // Judged on the pool, recorded in list order up to the first read error.
  std::vector<std::optional<os::IoResult<bool>>> judged(manifest.files.size());
  hash::for_each_index(manifest.files.size(), threads, [&](std::size_t i) {
    judged[i] = adoptable(manifest.files[i], gta_dir, installed);
    return judged[i]->has_value();
  });
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const os::IoResult<bool>& correct = *judged[i];
    if (!correct) return std::unexpected(correct.error());
    if (!*correct) continue;
    const Entry& entry = manifest.files[i];
    std::string wanted = util::ascii_lowercase(entry.sha256);
    if (recorded_as(installed, entry, wanted)) continue;  // listed twice, recorded just now
    installed.files.insert_or_assign(record_key(entry.path), InstalledFile{entry.size, std::move(wanted)});
    ++count;
  }
  return count;
}

std::uint64_t remaining_bytes(const InstallPlan& plan, std::string_view gta_dir) {
  std::uint64_t sum = 0;
  for (const PlanItem& item : plan) {
    const Entry* entry = item.fetched();
    if (entry == nullptr) continue;
    const auto rel = checked_rel_path(entry->path);
    if (!rel) {
      sum += entry->size;
      continue;
    }
    const auto meta = fs::metadata(part_path(fs::join(gta_dir, *rel)));
    const std::uint64_t have = meta ? meta->size : 0;
    sum += have <= entry->size ? entry->size - have : entry->size;
  }
  return sum;
}

}  // namespace ruvo::install
