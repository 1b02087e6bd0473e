// The user's known folders (Documents, Desktop...).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "os/session.h"

namespace ruvo::client {

std::optional<std::string> desktop_folder();
std::optional<std::string> documents_folder();
// Documents, Desktop, Pictures, Music, Videos and Favorites, leaving out any that fails.
std::vector<std::string> user_known_folders();
// The folders whose look-up succeeds, in the given order.
std::vector<std::string> known_folder_paths(std::span<const os::session::KnownFolder> folders);

}  // namespace ruvo::client
