// The check before launch that the code files and checked files are as listed.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hash/parallel.h"
#include "manifest/manifest.h"

namespace ruvo::install {

// The listed paths (in manifest order) of code files and `check` entries that are missing,
// unreadable, behind a link, unsafe or different; none when all are right. Never fails.
// Files are hashed on up to `threads` threads.
std::optional<std::vector<std::string>> verify_files(const manifest::Manifest& manifest,
                                                     std::string_view gta_dir,
                                                     unsigned threads = hash::default_threads());
// Same relative path: '/' as '\', ASCII letters compared without case.
bool same_rel_path(std::string_view a, std::string_view b);
// The candidates that this run installed (`run_paths`) and that can no longer be opened or
// read, in candidate order.
std::vector<std::string> unreadable_listed_targets(std::string_view gta_dir,
                                                   std::span<const std::string> candidates,
                                                   std::span<const std::string> run_paths);

}  // namespace ruvo::install
