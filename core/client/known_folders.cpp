/*
 * Looks up the user's known folders through os::session, singly or as a list.
 */
#include <array>

#include "client/known_folders.h"

namespace ruvo::client {

using os::session::KnownFolder;

std::optional<std::string> desktop_folder() {
  return os::session::known_folder(KnownFolder::Desktop);
}

std::optional<std::string> documents_folder() {
  return os::session::known_folder(KnownFolder::Documents);
}

std::vector<std::string> user_known_folders() {
  // The order here is the order of the returned paths.
  static constexpr std::array FOLDERS{KnownFolder::Documents, KnownFolder::Desktop,
                                      KnownFolder::Pictures,  KnownFolder::Music,
                                      KnownFolder::Videos,    KnownFolder::Favorites};
  return known_folder_paths(FOLDERS);
}

std::vector<std::string> known_folder_paths(std::span<const KnownFolder> folders) {
  std::vector<std::string> paths;
  for (const KnownFolder folder : folders) {
    // A failed look-up leaves no gap, so the result can be shorter than `folders` and an index in
    // one need not match the other.
    if (auto path = os::session::known_folder(folder)) paths.push_back(std::move(*path));
  }
  return paths;
}

}  // namespace ruvo::client
