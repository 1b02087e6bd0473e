// Where the system web view's runtime (the evergreen WebView2 runtime) is installed, read
// from the key its updater writes, and whether this program can use it. Registry and
// files go through os/, so the finder runs against the stand-ins as well.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ruvo::webview {

// The runtime's client state: value EBWebView is its version folder,
// "...\EdgeWebView\Application\<version>".
inline constexpr std::string_view RUNTIME_KEY =
    "Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::string_view RUNTIME_VALUE = "EBWebView";
// The oldest runtime the SDK works with at all (its release notes: 86.0.616.0); newer
// interfaces are asked for one by one.
inline constexpr std::string_view MINIMUM_VERSION = "86.0.616.0";

enum class Arch : std::uint8_t { x86, x64, arm64 };
// The folder of the runtime's client library for a program of that architecture.
std::string_view arch_folder(Arch arch);
// This program's own architecture.
Arch program_arch();

struct Runtime {
  std::string folder;       // the version folder
  std::string version;      // its last component, "120.0.2210.91"
  std::string client_dll;   // folder\EBWebView\<arch>\EmbeddedBrowserWebView.dll
  bool per_user = false;    // found under the current user rather than the machine
};

// Four dotted numbers ("120.0.2210.91"); none for anything else.
std::expected<std::array<std::uint32_t, 4>, std::string> parse_version(std::string_view text);

// The local machine's install (32-bit registry view) first, then the current user's; an
// install is used when its version parses, is not older than `minimum` and its client
// library for `arch` is a file. Fails with a text that says what was found at each place.
std::expected<Runtime, std::string> find_runtime(Arch arch, std::string_view minimum = MINIMUM_VERSION);

}  // namespace ruvo::webview
