/*
 * Connects the client probe to the game-side readers. game_readers wraps the foreign-mod scan, the
 * DXVK test and the compatibility-layer reader as callbacks, probe_system hands them to
 * client::probe_client, and probe_saved_folders supplies the folders from the saved settings.
 */
#include "commands/system_probe.h"

#include "commands/helpers.h"
#include "foreign/foreign.h"
#include "game/game.h"

namespace ruvo::commands {

client::GameReaders game_readers() {
  client::GameReaders readers;
  readers.foreign_paths = [](std::string_view gta_dir) {
    std::vector<std::string> paths;
    for (foreign::ForeignItem& item : foreign::scan_foreign_mods(gta_dir, {})) paths.push_back(std::move(item.path));
    return paths;
  };
  readers.is_dxvk_d3d9 = [](std::string_view path) { return foreign::is_dxvk_d3d9(path); };
  readers.compat = [](std::string_view gta_sa_exe) {
    std::vector<env::CompatEntry> out;
    // The entry type of the game module is converted field by field, with scope and target copied
    // into strings the result owns.
    for (const game::CompatEntry& e : game::read_compat_layers(gta_sa_exe)) {
      out.push_back({std::string(e.scope), std::string(e.target), e.value});
    }
    return out;
  };
  return readers;
}

SystemReport probe_system(std::optional<std::string> gta_dir, std::optional<std::string> docs_dir) {
  // The views point into this function's own parameters, so they are valid only until it returns.
  return client::probe_client(gta_dir ? std::optional<std::string_view>(*gta_dir) : std::nullopt,
                              docs_dir ? std::optional<std::string_view>(*docs_dir) : std::nullopt, game_readers());
}

SystemReport probe_saved_folders() {
  const Saved saved = load_state();
  return probe_system(gta_dir(saved), documents_dir());
}

}  // namespace ruvo::commands
