// The install plan: what must be fetched and which recorded files must go.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "hash/parallel.h"
#include "install/installed_record.h"
#include "manifest/manifest.h"
#include "os/io_error.h"

namespace ruvo::install {

// One step of an install plan.
struct PlanItem {
  struct Fetch {
    manifest::Entry entry;  // exactly as listed
    friend bool operator==(const Fetch&, const Fetch&) = default;
  };
  struct Remove {
    std::string path;  // as the remove list or the record key spells it
    friend bool operator==(const Remove&, const Remove&) = default;
  };
  std::variant<Fetch, Remove> step;

  static PlanItem fetch(manifest::Entry entry) { return PlanItem{Fetch{std::move(entry)}}; }
  static PlanItem remove(std::string path) { return PlanItem{Remove{std::move(path)}}; }
  // The entry of a Fetch step, or null.
  const manifest::Entry* fetched() const {
    const auto* f = std::get_if<Fetch>(&step);
    return f ? &f->entry : nullptr;
  }
  // The path of a Remove step, or null.
  const std::string* removed() const {
    const auto* r = std::get_if<Remove>(&step);
    return r ? &r->path : nullptr;
  }
  friend bool operator==(const PlanItem&, const PlanItem&) = default;
};

// Every Fetch step in manifest order, then every Remove step in manifest path key order.
// Empty: nothing to do.
using InstallPlan = std::vector<PlanItem>;

// What must be downloaded and what recorded files must go. `full` re-hashes plain files
// instead of trusting the record and their size. Writes nothing. Files are hashed on up to
// `threads` threads; the plan is the same for any count.
os::IoResult<InstallPlan> plan_update(const manifest::Manifest& manifest,
                                      std::string_view gta_dir, const Installed& installed,
                                      bool full, unsigned threads = hash::default_threads());
// Records plain (non-code) files that are present with the listed size and digest; the
// number recorded. Only a read error while hashing stops it (what comes before it in list
// order is recorded). Files are hashed on up to `threads` threads.
os::IoResult<std::uint32_t> adopt_present_files(const manifest::Manifest& manifest,
                                                std::string_view gta_dir, Installed& installed,
                                                unsigned threads = hash::default_threads());
// Bytes the plan's Fetch steps still need, after what their partial downloads hold.
std::uint64_t remaining_bytes(const InstallPlan& plan, std::string_view gta_dir);

// The manifest path keys of the listed files.
std::set<std::string> manifest_path_set(std::span<const manifest::Entry> files);
// Whether the record has an entry under the record key of `path`.
bool in_installed_map(const Installed& installed, std::string_view path);

// A walk over the manifest's remove list that gives only the paths the record lists.
struct RemovalWalk {
  RemovalWalk(std::span<const std::string> remove, const Installed& installed)
      : remove(remove), installed(&installed) {}
  std::span<const std::string> remove;
  const Installed* installed;
  std::size_t pos = 0;
};
// (manifest path key, path as listed) of the next recorded path, or none at the end.
std::optional<std::pair<std::string, std::string>> next_removal(RemovalWalk& walk);
std::vector<std::pair<std::string, std::string>> collect_removals(RemovalWalk walk);
// One Remove step per entry, in key order.
void extend_plan_from_map(std::map<std::string, std::string> removals, InstallPlan& plan);

}  // namespace ruvo::install
