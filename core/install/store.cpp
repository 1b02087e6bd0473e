// installed.json in the product folder, and the path rules every file operation of the
// install module follows inside the GTA folder.
#include <algorithm>

#include <fmt/format.h>

#include "install/installed_record.h"
#include "install/store.h"
#include "manifest/manifest.h"
#include "os/fs.h"
#include "util/util.h"

namespace ruvo::install {

namespace fs = os::fs;

std::string record_key(std::string_view path) {
  std::string key(path);
  std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

os::IoResult<std::string> checked_rel_path(std::string_view path) {
  auto safe = client::safe_relative_path(path);
  if (!safe) {
    return std::unexpected(
        os::IoError::from_kind(os::ErrorKind::InvalidData, fmt::format("unsafe path: {}", path)));
  }
  return std::move(*safe);
}

namespace {

// Deletes whatever non-folder entry is at `path`, so that a create-new can follow.
os::IoResult<void> clear_for_new_file(const std::string& path) {
  const auto meta = fs::symlink_metadata(path);
  if (!meta) {
    if (meta.error().kind == os::ErrorKind::NotFound) return {};
    return std::unexpected(meta.error());
  }
  return fs::remove_file(path);  // a folder of that name makes this fail
}

}  // namespace

os::IoResult<void> write_new_file(std::string_view base, std::string_view rel,
                                  std::string_view bytes) {
  if (auto checked = ensure_no_links(base, rel); !checked) return checked;
  const std::string path = fs::join(base, rel);
  if (auto cleared = clear_for_new_file(path); !cleared) return cleared;
  auto file = fs::File::open(path, fs::OpenMode::CreateNew);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write_all(bytes); !written) return written;
  // A write the system could not finish may only show when the file is closed.
  return file->close();
}

std::string part_path(std::string_view target) {
  // The name is the last component; the folder part stays exactly as given.
  return std::string(target) + std::string(PART_SUFFIX);
}

os::IoResult<Installed> load_installed(std::string_view gta_dir) {
  if (auto checked = ensure_no_links(gta_dir, INSTALLED_REL_PATH); !checked) {
    return std::unexpected(checked.error());
  }
  auto bytes = fs::read(fs::join(gta_dir, INSTALLED_REL_PATH));
  if (!bytes) {
    if (bytes.error().kind == os::ErrorKind::NotFound) return Installed{};
    return std::unexpected(bytes.error());
  }
  auto record = installed_from_json(*bytes);
  if (!record) {
    return std::unexpected(os::IoError::from_kind(os::ErrorKind::InvalidData, record.error()));
  }
  return std::move(*record);
}

os::IoResult<void> save_installed(const Installed& installed, std::string_view gta_dir) {
  if (auto checked = ensure_no_links(gta_dir, INSTALLED_REL_PATH); !checked) return checked;
  if (auto made = fs::create_dir_all(fs::join(gta_dir, "RUVO")); !made) return made;
  std::string text;
  try {
    text = installed_to_json(installed);
  } catch (const std::exception& e) {
    return std::unexpected(os::IoError::from_kind(os::ErrorKind::Other, e.what()));
  }
  // The temporary name gets the same checks as a fresh file: no link on the way, and a
  // leftover file (never a folder) goes first.
  if (auto checked = ensure_no_links(gta_dir, INSTALLED_TMP_REL_PATH); !checked) return checked;
  const std::string tmp = fs::join(gta_dir, INSTALLED_TMP_REL_PATH);
  if (auto cleared = clear_for_new_file(tmp); !cleared) return cleared;
  // Flushed before the rename: a crash never leaves a published but empty record.
  return fs::write_atomic(fs::join(gta_dir, INSTALLED_REL_PATH), tmp, text);
}

}  // namespace ruvo::install
