// The game half of the system report (the executable, d3d9.dll, foreign mods, path risk
// classes), then the PC half from the environment snapshot; and the Windows version.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "env/env.h"
#include "env/system_report.h"

namespace ruvo::client {

// The readers of modules above this one that the probe needs; the command layer wires
// them (commands::game_readers). A missing reader leaves its members at their empty
// values.
struct GameReaders {
  // The foreign-mod scan of the folder with no manifest digests: the items' paths
  // (relative, '/' or '\' separated) in scan order.
  std::function<std::vector<std::string>(std::string_view gta_dir)> foreign_paths;
  // Whether the file at the path is the DXVK d3d9.dll.
  std::function<bool(std::string_view path)> is_dxvk_d3d9;
  env::CompatReader compat;
};

// Reads files only; never fails and never logs. Blocking for seconds (the snapshot runs
// PowerShell queries and the Vulkan child).
env::SystemReport probe_client(std::optional<std::string_view> gta_dir, std::optional<std::string_view> docs_dir,
                               const GameReaders& readers);
// The game half alone, without the snapshot.
void probe_game_facts(env::SystemReport& report, std::optional<std::string_view> gta_dir,
                      std::optional<std::string_view> docs_dir, const GameReaders& readers);

struct OsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  friend bool operator==(const OsVersion&, const OsVersion&) = default;
};
// RtlGetVersion; none when it fails.
std::optional<OsVersion> os_version();

// The environment probes under this module's name.
inline std::optional<std::string> system_proxy() { return env::system_proxy(); }
inline env::CfaState controlled_folder_access() { return env::controlled_folder_access(); }
inline std::string probe_vulkan_child() { return env::probe_vulkan_child(); }

}  // namespace ruvo::client
