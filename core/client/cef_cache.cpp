// Clean-up of the in-game browser client's disk caches. Links (symbolic links and
// junctions) are removed as entries and never entered.
#include <array>

#include "client/cef_cache.h"
#include "client/path_key.h"
#include "os/fs.h"
#include "util/util.h"

namespace ruvo::client {

namespace fs = os::fs;

namespace {

constexpr std::array<std::string_view, 2> CACHE_DIRS = {"cef_cache", "cache"};

std::string product_dir(std::string_view base) { return fs::join(base, "RUVO"); }
std::string cef_dir(std::string_view base) { return fs::join(product_dir(base), "cef"); }

bool is_link(std::string_view path) {
  const auto meta = fs::symlink_metadata(path);
  return meta && meta->is_reparse_point;
}

// A folder itself, not a link to one.
bool is_real_dir(std::string_view path) {
  const auto meta = fs::symlink_metadata(path);
  return meta && meta->is_dir && !meta->is_reparse_point;
}

// Removes every entry of `dir`; the first failure ends it, with what was removed staying
// removed. `removed` counts the entries removed so far.
os::IoResult<void> empty_cache_dir(std::string_view dir, std::uint64_t& removed) {
  auto entries = fs::read_dir(dir);
  if (!entries) return std::unexpected(entries.error());
  for (const fs::DirEntry& entry : *entries) {
    const std::string path = fs::join(dir, entry.name);
    const fs::Metadata& meta = entry.metadata;  // of the entry itself
    os::IoResult<void> done;
    if (meta.is_reparse_point) {
      done = fs::remove_file(path);
      if (!done) done = fs::remove_dir(path);
    } else if (meta.is_dir) {
      done = fs::remove_dir_all(path);
    } else {
      done = fs::remove_file(path);
    }
    if (!done) return done;
    ++removed;
  }
  return {};
}

// Component-wise, in the path comparison key's form: Windows names ignore case.
bool same_path(std::string_view a, std::string_view b) {
  const auto components = [](std::string_view path) {
    std::vector<std::string> out;
    const std::string key = path_key(path);
    util::SplitWalk walk(key, U'\\');
    while (const auto piece = util::next_piece(walk)) {
      if (!piece->empty() && *piece != ".") out.emplace_back(*piece);
    }
    return out;
  };
  return components(a) == components(b);
}

}  // namespace

os::IoResult<std::uint64_t> clear_cef_cache(std::string_view base) {
  const std::string cef = cef_dir(base);
  std::vector<std::string> targets;
  for (std::string_view name : CACHE_DIRS) targets.push_back(fs::join(cef, name));

  for (const std::string& path : {product_dir(base), cef, targets[0], targets[1]}) {
    const auto meta = fs::symlink_metadata(path);
    if (!meta) {
      // What cannot be checked is not deleted below.
      if (os::is_missing(meta.error())) continue;
      return std::unexpected(meta.error());
    }
    if (meta->is_reparse_point) {
      return std::unexpected(os::IoError::from_kind(os::ErrorKind::Other, "cache folder is a link; refusing"));
    }
  }

  std::uint64_t removed = 0;
  for (const std::string& target : targets) {
    if (!fs::is_dir(target)) continue;
    if (auto emptied = empty_cache_dir(target, removed); !emptied) return std::unexpected(emptied.error());
  }
  return removed;
}

os::IoResult<OldCacheCleanup> clean_old_cef_cache(std::string_view old_base, std::string_view new_base) {
  OldCacheCleanup out;
  if (!is_real_dir(cef_dir(new_base))) return out;
  const std::string old_cef = cef_dir(old_base);
  if (same_path(old_cef, cef_dir(new_base))) return out;
  if (is_link(product_dir(old_base)) || is_link(old_cef)) return out;

  for (std::string_view name : CACHE_DIRS) {
    const std::string target = fs::join(old_cef, name);
    if (!is_real_dir(target)) continue;
    out.bytes += dir_size(target);
    std::uint64_t removed = 0;
    auto emptied = empty_cache_dir(target, removed);
    if (!emptied) return std::unexpected(emptied.error());
    (void)fs::remove_dir(target);  // an empty folder left behind does no harm
    out.entries += removed;
  }
  return out;
}

std::uint64_t dir_size(std::string_view path) {
  // An explicit stack: cache trees can nest deeper than the call stack should.
  std::uint64_t total = 0;
  std::vector<std::string> pending{std::string(path)};
  while (!pending.empty()) {
    const std::string current = std::move(pending.back());
    pending.pop_back();
    const auto meta = fs::symlink_metadata(current);
    if (!meta || meta->is_reparse_point) continue;
    if (meta->is_file) {
      total += meta->size;
      continue;
    }
    if (!meta->is_dir) continue;
    auto entries = fs::read_dir(current);
    if (!entries) continue;
    for (const fs::DirEntry& entry : *entries) {
      if (entry.metadata.is_reparse_point) continue;
      if (entry.metadata.is_dir) {
        pending.push_back(fs::join(current, entry.name));
      } else if (entry.metadata.is_file) {
        total += entry.metadata.size;
      }
    }
  }
  return total;
}

}  // namespace ruvo::client
