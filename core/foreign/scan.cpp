// Finding other modifications in the GTA folder and telling their kind.
#include <algorithm>
#include <array>
#include <memory>

#include "foreign/foreign.h"
#include "hash/hash.h"
#include "util/util.h"

namespace ruvo::foreign {

namespace {

// Lists the foreign mods at the top level of the GTA folder and directly inside its script file
// folders. scan_foreign_mods reads the folder through the FolderWalk functions, sorts the entries,
// then judges them mostly by lower-cased name. File contents are read only where a name cannot
// decide: a digest and a marker search for dinput8.dll, and a DXVK marker search for top-level
// graphics proxies. An unreadable folder adds nothing to the list and raises no error.
constexpr std::size_t BLOCK = 65'536;
constexpr std::string_view REFUSED_LOG_MARKER = "ruvo_asi_refused.log";

// A folder with one of these names is listed as a single item, so it is moved whole. The names in
// these lists are lower case because one_of compares exactly.
constexpr std::array<std::string_view, 4> SCRIPT_FOLDERS = {"cleo", "modloader", "sampfuncs", "moonloader"};
// Files in these folders are listed one by one, and the folders themselves stay.
constexpr std::array<std::string_view, 2> SCRIPT_FILE_FOLDERS = {"scripts", "plugins"};
constexpr std::array<std::string_view, 6> SCRIPT_EXTENSIONS = {"cs", "sf", "cleo", "asi", "lua", "dll"};

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The text after the last '.', ASCII-lower-cased; none for a name without one or ending in it.
std::string extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return util::ascii_lowercase(name.substr(dot + 1));
}

bool is_blocked(ForeignKind kind) { return kind == ForeignKind::Asi || kind == ForeignKind::ScriptMod; }

// Sets blocked from the kind, so the two fields of a scanned item cannot disagree.
ForeignItem item(std::string path, ForeignKind kind) { return {std::move(path), kind, is_blocked(kind)}; }

// The product's own loader of another release leaves this marker in its file.
bool is_own_loader(std::string_view path) {
  // The marker may be stored as narrow or as UTF-16 text, so both byte forms are searched. A file
  // that cannot be read counts as not the product's own.
  const std::string wide = util::utf16le_bytes(REFUSED_LOG_MARKER);
  const std::array<std::string_view, 2> markers = {REFUSED_LOG_MARKER, wide};
  const auto found = file_contains_any(path, markers);
  return found && *found;
}

// dinput8.dll is foreign only when the manifest lists one and this file is neither that
// one nor the product's own loader.
bool dinput8_is_foreign(std::string_view path, const DigestMap& digests) {
  const auto listed = digests.find("dinput8.dll");
  // Without a manifest entry there is nothing to compare with, so the file is left out of the
  // list; a file whose digest cannot be computed is left out too.
  if (listed == digests.end()) return false;
  const auto digest = file_sha256(path);
  if (!digest || *digest == listed->second) return false;
  return !is_own_loader(path);
}

void scan_script_files(std::string_view gta_folder, const std::string& folder_name,
                       std::vector<ForeignItem>& items) {
  auto walk = open_folder(os::fs::join(gta_folder, folder_name));
  if (!walk) return;
  std::vector<std::string> names;
  while (auto name = next_file_name(*walk)) names.push_back(std::move(*name));
  // Directory order is not relied on; sorting keeps the list the same from scan to scan.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    // The general rules come first, so "d3d9.dll" here stays a Proxy and "x.asi" an Asi. Only
    // names they leave open, such as "a.cs" or "b.dll", become ScriptMod by extension.
    auto kind = classify_name(util::ascii_lowercase(name));
    if (!kind && one_of(extension(name), SCRIPT_EXTENSIONS)) kind = ForeignKind::ScriptMod;
    if (kind) items.push_back(item(folder_name + "/" + name, *kind));
  }
}

}  // namespace

std::string_view kind_json_text(ForeignKind kind) {
  switch (kind) {
    case ForeignKind::CefLoader: return "cef_loader";
    case ForeignKind::Asi: return "asi";
    case ForeignKind::Proxy: return "proxy";
    case ForeignKind::ScriptMod: return "script_mod";
  }
  return "asi";
}

std::optional<ForeignKind> classify_name(std::string_view name) {
  const std::string ext = extension(name);
  // dinput8.dll has no rule here, because its name alone does not tell whether it is foreign;
  // scan_foreign_mods handles it before calling this.
  if (name == "libcef.dll") return ForeignKind::CefLoader;
  if (ext == "asi") {
    if (name.starts_with("cef")) return ForeignKind::CefLoader;
    if (name.starts_with("cleo") || name.starts_with("sampfuncs") || name.starts_with("moonloader")) {
      return ForeignKind::ScriptMod;
    }
    return ForeignKind::Asi;
  }
  if (name == "d3d9.dll" || name == "d3d11.dll" || name == "dxgi.dll") return ForeignKind::Proxy;
  return std::nullopt;
}

os::IoResult<bool> file_contains_any(std::string_view path, std::span<const std::string_view> markers) {
  std::size_t longest = 0;
  for (const auto marker : markers) longest = std::max(longest, marker.size());
  // With only empty markers the answer is true, and with no markers false; the file is not opened
  // in either case. Beside a longer marker, an empty one is ignored.
  if (longest == 0) return !markers.empty();
  auto file = os::fs::File::open(path, os::fs::OpenMode::Read);
  if (!file) return std::unexpected(file.error());
  // The tail of the previous block stays in front of the next one, so that a marker
  // across the boundary is seen whole.
  const std::size_t overlap = longest - 1;
  std::string window;
  std::string block(BLOCK, '\0');
  for (;;) {
    auto got = file->read(block);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return false;
    window.append(block.data(), *got);
    for (const auto marker : markers) {
      if (!marker.empty() && window.find(marker) != std::string::npos) return true;
    }
    // One byte less than the longest marker is enough to keep. For an 8-byte marker 7 bytes stay,
    // so one split 3 and 5 across two reads is still found, while the window never grows past
    // 65,543 bytes.
    if (window.size() > overlap) window.erase(0, window.size() - overlap);
  }
}

os::IoResult<std::string> file_sha256(std::string_view path) {
  auto file = os::fs::File::open(path, os::fs::OpenMode::Read);
  if (!file) return std::unexpected(file.error());
  hash::Sha256 hasher;
  std::string block(BLOCK, '\0');
  for (;;) {
    auto got = file->read(block);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    // A read may fill only part of the block, so just the bytes received are hashed; the rest may
    // be left over from an earlier read.
    hasher.update(std::string_view(block.data(), *got));
  }
  return hasher.finish_hex();
}

bool is_dxvk_d3d9(std::string_view path) {
  const std::string wide = util::utf16le_bytes("DXVK");
  const std::array<std::string_view, 2> markers = {wide, "dxvk"};
  const auto found = file_contains_any(path, markers);
  // A read error counts as no DXVK, so scan_foreign_mods then lists the file as a Proxy.
  return found && *found;
}

os::IoResult<FolderWalk> open_folder(std::string_view folder) {
  auto entries = os::fs::read_dir(folder, os::fs::Unreadable::Skip);
  if (!entries) return std::unexpected(entries.error());
  return FolderWalk{std::move(*entries), 0};
}

std::optional<FolderEntry> next_folder_entry(FolderWalk& walk) {
  if (walk.pos >= walk.entries.size()) return std::nullopt;
  const auto& entry = walk.entries[walk.pos++];
  return FolderEntry{util::to_valid_utf8(entry.name),
                     entry.metadata.is_dir && !entry.metadata.is_reparse_point};
}

std::optional<std::string> next_file_name(FolderWalk& walk) {
  while (auto entry = next_folder_entry(walk)) {
    if (!entry->is_dir) return std::move(entry->name);
  }
  return std::nullopt;
}

std::vector<ForeignItem> scan_foreign_mods(std::string_view gta_folder, const DigestMap& digests) {
  auto walk = open_folder(gta_folder);
  if (!walk) return {};
  std::vector<FolderEntry> entries;
  while (auto entry = next_folder_entry(*walk)) entries.push_back(std::move(*entry));
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    // Names compare byte by byte, so upper case sorts before lower case. Equal names can arise
    // when invalid bytes are replaced; the file then goes before the directory.
    if (a.name != b.name) return a.name < b.name;
    return !a.is_dir && b.is_dir;
  });

  std::vector<ForeignItem> items;
  for (const auto& entry : entries) {
    const std::string lower = util::ascii_lowercase(entry.name);
    if (entry.is_dir) {
      if (one_of(lower, SCRIPT_FOLDERS)) {
        items.push_back(item(entry.name, ForeignKind::ScriptMod));
      } else if (one_of(lower, SCRIPT_FILE_FOLDERS)) {
        scan_script_files(gta_folder, entry.name, items);
      }
      // Other folders are passed over, RUVO_disabled among them, so mods already moved there are
      // not found again.
      continue;
    }
    const std::string path = os::fs::join(gta_folder, entry.name);
    if (lower == "dinput8.dll") {
      if (dinput8_is_foreign(path, digests)) items.push_back(item(entry.name, ForeignKind::Proxy));
      continue;
    }
    const auto kind = classify_name(lower);
    if (!kind) continue;
    // The performance mode's DXVK library and its kin are not foreign.
    if (*kind == ForeignKind::Proxy && is_dxvk_d3d9(path)) continue;
    items.push_back(item(entry.name, *kind));
  }
  return items;
}

}  // namespace ruvo::foreign
