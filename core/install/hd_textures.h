// The HD-texture switch (RUVO\config\patches.json of the GTA folder).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ruvo::install {

// patches.json below the GTA folder.
inline constexpr std::string_view PATCHES_JSON_REL_PATH = "RUVO\\config\\patches.json";
inline constexpr std::string_view PATCHES_JSON_TMP_REL_PATH = "RUVO\\config\\patches.json.tmp";
std::string patches_json_path(std::string_view gta_folder);
// "patches" -> "gfx.hd_textures" (one key) -> "enabled" is the JSON value true. Every
// failure reads as false.
bool hd_textures_enabled(std::string_view gta_folder);
// Sets the switch, keeping the rest of the file; a missing file becomes a new document. A
// file that cannot be read, or read as a JSON object, fails and stays as it is, with a text
// that names the file, and so does a link on the way (the player's texts); a failed folder
// creation or write gives the system's text.
std::expected<void, std::string> write_hd_textures(std::string_view gta_folder, bool on);

}  // namespace ruvo::install

namespace ruvo::commands {

// The set_hd_textures command: "GTA 폴더를 먼저 고르세요." without a usable GTA folder,
// else install::write_hd_textures.
std::expected<void, std::string> set_hd_textures(const std::optional<std::string>& gta_folder, bool on);

}  // namespace ruvo::commands
