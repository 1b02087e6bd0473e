// Where the launcher keeps its log, and the built-in server endpoints.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ruvo::config {

// launcher.log in "RUVO Launcher" under the first defined of APPDATA, XDG_CONFIG_HOME and
// HOME\.config (a defined but empty variable counts); none when none is defined.
// Creates nothing.
std::optional<std::string> log_path();

struct Endpoints {
  std::string files_base;  // HTTPS base URL of the file server, no trailing slash
  std::string play_host;   // game server host name
  std::uint16_t play_port = 7777;
  bool block_on_gameplay_mods = false;  // carried only; nothing reads it
  friend bool operator==(const Endpoints&, const Endpoints&) = default;
};

// The endpoints text compiled into the program (deploy/endpoints.toml).
std::string_view builtin_endpoints_text();

// Reads an endpoints text. Failure: "config/endpoints.toml is invalid: " and the reason.
std::expected<Endpoints, std::string> endpoints_from_toml(std::string_view text);
// The built-in endpoints, parsed anew on every call. Fails only with a broken build.
std::expected<Endpoints, std::string> endpoints();

}  // namespace ruvo::config
#include "config/state.h"  // IWYU pragma: export
