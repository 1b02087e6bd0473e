// The installed-files record on disk, the safe relative path of a listed file and the
// partial file beside its target.
#pragma once

#include <string>
#include <string_view>

#include "client/links.h"
#include "install/installed_record.h"
#include "os/io_error.h"
#include "util/util.h"

namespace ruvo::install {

// The record below the GTA folder, and its temporary name while it is being saved.
inline constexpr std::string_view INSTALLED_REL_PATH = "RUVO\\installed.json";
inline constexpr std::string_view INSTALLED_TMP_REL_PATH = "RUVO\\installed.json.tmp";
// A partial download lies beside its target under the target's name plus this suffix.
inline constexpr std::string_view PART_SUFFIX = ".ruvo-part";

using util::manifest_path_key;
// The record key: '/' as '\', case kept.
std::string record_key(std::string_view path);

// installed.json of the GTA folder; the empty record when it does not exist (nothing is
// created). A record that is not valid JSON of the right shape is InvalidData.
os::IoResult<Installed> load_installed(std::string_view gta_dir);
// Creates RUVO when missing and replaces installed.json through installed.json.tmp; the
// new bytes reach the disk before the rename publishes them.
os::IoResult<void> save_installed(const Installed& installed, std::string_view gta_dir);
// The link check every file operation of the install module makes inside the GTA folder.
using client::ensure_no_links;
// The safe relative form of a listed path ('\' separators), or InvalidData "unsafe path: {}".
os::IoResult<std::string> checked_rel_path(std::string_view path);
// Link check, delete whatever file is at base\rel, create it new and write `bytes` (not
// flushed).
os::IoResult<void> write_new_file(std::string_view base, std::string_view rel,
                                  std::string_view bytes);
// "<folder>\<name>.ruvo-part" beside `target`.
std::string part_path(std::string_view target);

}  // namespace ruvo::install
