// The check before every game start: the files the game loads as code, and the entries
// marked `check`, must match the verified manifest.
#include "hash/hash.h"
#include "hash/parallel.h"
#include "install/apply.h"
#include "install/code_files.h"
#include "install/store.h"
#include "install/verify.h"
#include "os/fs.h"
#include "util/util.h"

namespace ruvo::install {

namespace {

// Every failure on the way, from a rejected path to a hash that could not be had, folds into
// false, so the caller sees one answer and no reason.
bool file_is_right(const manifest::Entry& entry, std::string_view gta_dir) {
  const auto rel = checked_rel_path(entry.path);
  if (!rel) return false;
  if (!ensure_no_links(gta_dir, *rel)) return false;
  const auto got = hash::hash_file_cached(os::fs::join(gta_dir, *rel));
  // Only the listed digest is lowercased, so a manifest "AB12..." matches a computed "ab12...".
  return got && got->has_value() && (*got)->second == util::ascii_lowercase(entry.sha256);
}

}  // namespace

std::optional<std::vector<std::string>> verify_files(const manifest::Manifest& manifest,
                                                     std::string_view gta_dir,
                                                     unsigned threads) {
  // These point into `manifest.files`, so the manifest must stay unchanged until the paths are
  // copied out below.
  std::vector<const manifest::Entry*> checked;
  for (const manifest::Entry& entry : manifest.files) {
    if (is_code_file(entry.path) || entry.kind == manifest::EntryKind::check) checked.push_back(&entry);
  }
  // One char per entry, not vector<bool>: its packed bits would make threads writing neighbouring
  // results race.
  std::vector<char> right(checked.size(), 0);
  hash::for_each_index(checked.size(), threads, [&](std::size_t i) {
    right[i] = file_is_right(*checked[i], gta_dir) ? 1 : 0;
    return true;
  });
  std::vector<std::string> wrong;
  // Collecting after the parallel pass keeps manifest order, whichever thread finished first.
  for (std::size_t i = 0; i < checked.size(); ++i) {
    if (right[i] == 0) wrong.push_back(checked[i]->path);
  }
  if (wrong.empty()) return std::nullopt;
  return wrong;
}

bool same_rel_path(std::string_view a, std::string_view b) {
  // The key swaps characters one for one, so unequal lengths can skip building it; "a/B.dll"
  // equals "A\b.dll".
  return a.size() == b.size() && manifest_path_key(a) == manifest_path_key(b);
}

std::vector<std::string> unreadable_listed_targets(std::string_view gta_dir,
                                                   std::span<const std::string> candidates,
                                                   std::span<const std::string> run_paths) {
  std::vector<std::string> ours;
  for (const std::string& candidate : candidates) {
    for (const std::string& path : run_paths) {
      if (same_rel_path(candidate, path)) {
        ours.push_back(candidate);
        // Stops at the first match, so a path repeated in `run_paths` does not add the candidate
        // twice.
        break;
      }
    }
  }
  if (ours.empty()) return {};
  return unreadable_targets(gta_dir, ours);
}

}  // namespace ruvo::install
