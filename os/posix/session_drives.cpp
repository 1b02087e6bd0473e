// Logical drives of the stand-in: the world's drive table, with types from the facts file
// (format: os/posix/README.md).
#include <string>

#include "os/posix/facts.h"
#include "os/session.h"
#include "os/world.h"

namespace ruvo::os::session {

namespace {

char lower_letter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The facts' entry for a drive letter: the type named there, Unknown for a name the
// stand-in does not know or a value that is not a text, none when the letter is not listed.
std::optional<DriveType> listed_type(const nlohmann::json& facts, char letter) {
  const auto drives = facts.find("drives");
  if (drives == facts.end() || !drives->is_object()) return std::nullopt;
  for (const auto& [key, value] : drives->items()) {
    if (key.size() != 1 || lower_letter(key[0]) != letter) continue;
    if (!value.is_string()) return DriveType::Unknown;
    const std::string name = value.get<std::string>();
    if (name == "fixed") return DriveType::Fixed;
    if (name == "removable") return DriveType::Removable;
    if (name == "remote") return DriveType::Remote;
    if (name == "cdrom") return DriveType::CdRom;
    if (name == "ramdisk") return DriveType::RamDisk;
    if (name == "no_root_dir") return DriveType::NoRootDir;
    return DriveType::Unknown;
  }
  return std::nullopt;
}

}  // namespace

std::uint32_t logical_drives() {
  nlohmann::json facts;
  try {
    facts = posix::read_facts();
  } catch (...) {
    facts = nlohmann::json::object();
  }
  std::uint32_t mask = 0;
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    const auto listed = listed_type(facts, letter);
    const bool present = listed ? *listed != DriveType::NoRootDir : world::drive_folder(letter).has_value();
    if (present) mask |= 1u << (letter - 'a');
  }
  return mask;
}

DriveType drive_type(std::string_view root) {
  // "X:", "X:\" or "X:/"; anything else names no drive root.
  if (root.size() < 2 || root.size() > 3 || root[1] != ':') return DriveType::NoRootDir;
  if (root.size() == 3 && root[2] != '\\' && root[2] != '/') return DriveType::NoRootDir;
  const char letter = lower_letter(root[0]);
  if (letter < 'a' || letter > 'z') return DriveType::NoRootDir;
  try {
    if (const auto listed = listed_type(posix::read_facts(), letter)) return *listed;
  } catch (...) {
    return DriveType::Unknown;
  }
  return world::drive_folder(letter) ? DriveType::Fixed : DriveType::NoRootDir;
}

}  // namespace ruvo::os::session
