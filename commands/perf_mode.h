// Performance mode (DXVK's d3d9.dll in the GTA folder) and the DirectX runtime: the file
// server path and digest of the library, which the launch's performance bookkeeping also
// uses to recognise the launcher's own copy, the kind of the present d3d9.dll, the Vulkan
// probe in a child process, and the two commands' blocking bodies.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ruvo::commands {

// Below the file server's client folder.
inline constexpr std::string_view DXVK_D3D9_PATH = "optional/dxvk/3.1.1/d3d9.dll";
// SHA-256 of that file, 64 lower-case hexadecimal characters, or none while the program
// does not know it (a test build may replace it through RUVO_TEST_DXVK_SHA256).
std::optional<std::string> dxvk_d3d9_sha256();

// "dxvk" (a regular file carrying the DXVK marker), "other" (another regular file) or
// empty (no d3d9.dll) for the GTA folder's d3d9.dll.
std::string perf_d3d9_kind(std::string_view gta_dir);

// Starts the launcher's own executable with "--vulkan-probe", waits at most 5 s and gives
// its word: "ok", "missing", "no_device", or "unknown" for anything else.
std::string probe_vulkan_child();

// perf_streak := 0 and perf_reverted := false; a failed save is dropped.
void clear_perf_state();

std::expected<std::string, std::string> set_dxvk_blocking(std::string_view gta_dir, bool on);
std::expected<std::string, std::string> install_directx_blocking();

}  // namespace ruvo::commands
