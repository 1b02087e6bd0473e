#include "config/config.h"
#include "os/fs.h"

namespace ruvo::config {

// The log lives beside state.json: one rule decides the folder for both.
std::optional<std::string> log_path() {
  auto folder = settings_folder();
  if (!folder) return std::nullopt;
  return os::fs::join(*folder, "launcher.log");
}

}  // namespace ruvo::config
