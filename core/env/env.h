// Facts about the PC for the system report, and the text steps its probes use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "env/system_report.h"
#include "os/session.h"
#include "util/util.h"

namespace ruvo::env {

// The first `max` characters (not bytes) of a UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t max);

// The trimmed text when it is 1 to 80 bytes of 1 to 8 dot-separated parts, each only ASCII
// digits ("31.0.15.3623"); otherwise none.
std::optional<std::string> clean_version_text(std::string_view text);

// The next line of the walk, trimmed; lines empty after trimming are skipped.
std::optional<std::string_view> trimmed_lines(util::LineWalk& walk);

// Takes up to `count` lines from the front of `remaining` (advancing it), each of the form
// "name|driver", and appends one entry per line (the driver empty unless
// clean_version_text accepts it). Returns whether a line was taken.
bool parse_gpu_lines(std::span<std::string>& remaining, std::size_t count,
                     std::vector<GpuInfo>& gpus);
// parse_gpu_lines over the whole of `lines`; what is left over is released.
void extend_gpu_entries(std::vector<std::string> lines, std::size_t count,
                        std::vector<GpuInfo>& gpus);

// The current user's Windows proxy (Internet Settings ProxyEnable 1 and ProxyServer) as a
// URL: "http://" put before a text without a scheme; of a "scheme=address;..." list the https
// address, else the http one. None when disabled, missing or not a usable http(s) address.
std::optional<std::string> system_proxy();
// The proxy URL of a ProxyServer text, by the rules above.
std::optional<std::string> parse_proxy_server(std::string_view value);

}  // namespace ruvo::env

// ---- free space ----
#include <cstdint>

namespace ruvo::env {

// Megabytes available to the caller on the volume of `folder` (bytes shifted right by 20);
// none on failure, which is logged.
std::optional<std::uint64_t> free_space_mb(std::string_view folder);

}  // namespace ruvo::env

// ---- Controlled Folder Access ----

namespace ruvo::env {

// Windows Controlled Folder Access (ransomware protection).
enum class CfaState : std::uint8_t { off = 0, on = 1, audit = 2 };
// "off", "on", "audit".
std::string_view cfa_name(CfaState state);
// "EnableControlledFolderAccess" under the Defender policy key and then the Defender key,
// each in the 64-bit and then the 32-bit view: a 1 anywhere is on, else a 2 anywhere is
// audit, else off. Unreadable keys and values count as absent.
CfaState controlled_folder_access();

// ---- audio outputs ----

// The number of active audio render devices; the error names the failed call and its
// HRESULT ("EnumAudioEndpoints: 0x80070005") or a call that gave no object
// ("CoCreateInstance returned null").
std::expected<std::uint32_t, std::string> count_audio_outputs();

}  // namespace ruvo::env

// ---- child processes ----

namespace ruvo::env {

// A program started by its full path (never looked up by bare name) and its arguments.
struct Command {
  std::string program;  // Windows path
  std::vector<std::string> args;
};

// A child's standard output as lines: invalid UTF-8 replaced, leading U+FEFF removed, cut
// at "\n" with a "\r" before it dropped, no empty last line for a final "\n".
std::vector<std::string> output_lines(std::string_view output);

// Runs the command without a window, standard input and error connected to nothing, and
// its output read while it runs (a child that fills the pipe is never mistaken for a hung
// one). Ended with code 0: its output lines. Anything else gives none and one log line
// starting with `label`: spawn failed, wait failed, timed out (the child is killed once
// `timeout_s` whole seconds have passed), exit code, read failed.
std::optional<std::vector<std::string>> run_with_timeout(const Command& command, std::uint64_t timeout_s,
                                                         std::string_view label);

// The system folder's powershell.exe with -NoProfile -NonInteractive -Command, output in
// UTF-8, 15 seconds at most.
std::optional<std::vector<std::string>> run_powershell(std::string_view script);
std::string powershell_path();

// The launcher's own executable run with "--vulkan-probe" (5 seconds at most): its first
// output line trimmed when it is "ok", "missing" or "no_device", else "unknown".
std::string probe_vulkan_child();

}  // namespace ruvo::env

// ---- the system report ----


namespace ruvo::env {

// Appends one monitor of the enumeration to `monitors`: skipped without a rectangle, past
// 4 entries or when not of positive size; scale = DPI x 100 / 96 (96 when the DPI query
// failed). The enumeration always goes on.
bool monitor_proc(const os::session::DisplayMonitor& monitor, std::vector<MonitorInfo>& monitors);

// The compatibility-layer values of a gta_sa.exe (its full path), read by the game-folder
// services, which sit above this module and hand their reader in.
using CompatReader = std::function<std::vector<CompatEntry>(std::string_view gta_sa_exe)>;

// The installed version of the system web view runtime: the text value "pv" of the runtime's
// client key under EdgeUpdate\Clients, from the current user's hive, then the local
// machine's 64-bit view, then its 32-bit view; the first that is a clean version, else none.
std::optional<std::string> webview2_version();

// Fills the PC-side members of the report in place and leaves the game-side ones alone.
// `gta_dir` adds free space and, with a reader, the compatibility values. Never fails:
// each failed query leaves its member absent or empty ("unknown" for av and vulkan).
void snapshot(SystemReport& report, std::optional<std::string_view> gta_dir, const CompatReader& compat = {});

}  // namespace ruvo::env
