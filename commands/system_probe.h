// The system report as the command layer takes it: the game-side readers wired in, the
// folders chosen as the launcher uses them.
#pragma once

#include <optional>
#include <string>

#include "client/probe_client.h"
#include "commands/system_report.h"

namespace ruvo::commands {

// The foreign-mod scan, the DXVK test and the compatibility-layer reader.
client::GameReaders game_readers();

// client::probe_client with the readers above.
SystemReport probe_system(std::optional<std::string> gta_dir, std::optional<std::string> docs_dir);

// The background probe: the guarded GTA folder of the saved settings and the documents
// folder, each possibly none.
SystemReport probe_saved_folders();

}  // namespace ruvo::commands
