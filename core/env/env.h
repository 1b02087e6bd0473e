// Facts about the PC for the system report, and the text steps its probes use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "env/system_report.h"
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
