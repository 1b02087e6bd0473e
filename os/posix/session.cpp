/*
 * Looks up the path of a known folder in the "known_folders" object of the world's facts. The
 * folder is turned into its key there, and the path is returned only if it is a text within the
 * length limit. A missing entry, a wrong type, a path that is too long and an exception all give
 * the same empty result, so callers cannot tell them apart.
 */
#include "os/session.h"

#include <cstddef>
#include <string_view>

#include "os/posix/facts.h"

namespace ruvo::os::session {

namespace {

// The longest path the shell hands out, in UTF-16 units.
constexpr std::size_t MAX_KNOWN_FOLDER_UNITS = 32766;

std::string_view known_folder_key(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::Desktop: return "desktop";
    case KnownFolder::Documents: return "documents";
    case KnownFolder::Pictures: return "pictures";
    case KnownFolder::Music: return "music";
    case KnownFolder::Videos: return "videos";
    case KnownFolder::Favorites: return "favorites";
    case KnownFolder::RoamingAppData: return "roaming_app_data";
    case KnownFolder::LocalAppData: return "local_app_data";
    case KnownFolder::Downloads: return "downloads";
    case KnownFolder::Profile: return "profile";
  }
  return "";
}

// UTF-16 length of a UTF-8 text: one unit per character, two for 4-byte sequences.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Continuation bytes belong to a character already counted. The bytes C3 A9 give 1 unit, and
    // F0 9F 98 80 gives 2, a surrogate pair.
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

std::optional<std::string> known_folder(KnownFolder folder) {
  try {
    const nlohmann::json facts = posix::read_facts();
    const auto folders = facts.find("known_folders");
    if (folders == facts.end() || !folders->is_object()) return std::nullopt;
    const auto entry = folders->find(std::string(known_folder_key(folder)));
    if (entry == folders->end() || !entry->is_string()) return std::nullopt;
    std::string path = entry->get<std::string>();
    if (utf16_units(path) > MAX_KNOWN_FOLDER_UNITS) return std::nullopt;
    return path;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ruvo::os::session
