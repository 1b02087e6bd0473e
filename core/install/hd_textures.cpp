// The HD-texture switch in the in-game client's patches.json. The launcher owns only the one
// member "patches" -> "gfx.hd_textures"; everything else in the file is the client's.
#include "install/hd_textures.h"

#include <fmt/format.h>

#include "client/json_value.h"
#include "client/links.h"
#include "os/fs.h"

namespace ruvo::install {

namespace fs = os::fs;

namespace {

constexpr std::string_view SWITCH_KEY = "gfx.hd_textures";
constexpr std::string_view PATCHES_FILE = "HD 텍스처 설정 파일(patches.json)";
// The player is told which file could not be read; the system's text stays for the log.
constexpr std::string_view UNREADABLE_TEXT =
    "HD 텍스처 설정 파일(patches.json)을 읽지 못했습니다 (게임을 끄고 다시 해 주세요): {}";

}  // namespace

std::string patches_json_path(std::string_view gta_folder) {
  return fs::join(gta_folder, PATCHES_JSON_REL_PATH);
}

bool hd_textures_enabled(std::string_view gta_folder) {
  auto text = fs::read(patches_json_path(gta_folder));
  if (!text) return false;
  const auto root = client::parse_json(*text);
  if (!root) return false;
  const client::JsonValue* patches = root->find("patches");
  const client::JsonValue* hd = patches ? patches->find(SWITCH_KEY) : nullptr;
  if (!hd || !hd->is_object()) return false;
  const client::JsonValue* enabled = hd->find("enabled");
  return enabled && enabled->kind == client::JsonValue::Kind::Bool && enabled->boolean;
}

std::expected<void, std::string> write_hd_textures(std::string_view gta_folder, bool on) {
  const std::string path = patches_json_path(gta_folder);
  // A link on the way would take the rewrite outside the GTA folder.
  if (auto checked = client::ensure_no_links(gta_folder, fs::parent(PATCHES_JSON_REL_PATH));
      !checked) {
    const std::string text = checked.error().text();
    auto link = client::link_in_way_message(text, gta_folder, client::LinkPlace::GtaFolder);
    return std::unexpected(link ? std::move(*link) : text);
  }
  std::optional<client::JsonValue> root;
  if (auto text = fs::read(path)) {
    // The client's other switches are in it: a file that is no settings object is the
    // player's to mend, never a blank page for this one switch.
    auto parsed = client::parse_json_object(*text);
    if (!parsed) return std::unexpected(client::unusable_json_text(PATCHES_FILE, parsed.error()));
    root = std::move(*parsed);
  } else if (text.error().kind != os::ErrorKind::NotFound) {
    // A file that is there but locked or denied may hold the client's settings: keep it.
    return std::unexpected(fmt::format(fmt::runtime(UNREADABLE_TEXT), text.error().text()));
  } else {
    root = client::JsonValue::object();
    root->set("version", client::JsonValue::number("1"));
  }
  const client::JsonValue* old_patches = root->find("patches");
  client::JsonValue patches = old_patches && old_patches->is_object() ? *old_patches : client::JsonValue::object();
  client::JsonValue hd = client::JsonValue::object();
  hd.set("enabled", client::JsonValue::from_bool(on));
  patches.set(std::string(SWITCH_KEY), std::move(hd));
  root->set("patches", std::move(patches));

  if (auto created = fs::create_dir_all(fs::parent(path)); !created) {
    return std::unexpected(created.error().text());
  }
  // Through a temporary file: a write that fails half-way (a full disk) must not leave the
  // client's other switches truncated.
  if (auto written = fs::write_atomic(path, path + ".tmp", client::to_pretty_json(*root)); !written) {
    return std::unexpected(written.error().text());
  }
  return {};
}

}  // namespace ruvo::install

namespace ruvo::commands {

std::expected<void, std::string> set_hd_textures(const std::optional<std::string>& gta_folder, bool on) {
  // The saved folder counts only while it still holds the game.
  if (!gta_folder || gta_folder->empty() || !os::fs::is_file(os::fs::join(*gta_folder, "gta_sa.exe"))) {
    return std::unexpected("GTA 폴더를 먼저 고르세요.");
  }
  return install::write_hd_textures(*gta_folder, on);
}

}  // namespace ruvo::commands
