// The record of the background probe of the game installation, as the shared command
// state keeps it. Only the members the command layer and the launch need today; the probe
// that fills the whole record adds its members here.
#pragma once

namespace ruvo::commands {

struct SystemReport {
  // False for the empty record that stands until a probe has stored its result.
  bool probed = false;
  // Whether the launch's preflight found the GTA folder writable.
  bool gta_writable = false;
};

}  // namespace ruvo::commands
