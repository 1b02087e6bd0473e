// The blocking body of run_diagnostics: the four connection checks against the built-in
// endpoints, one after another.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fault/diagnostics.h"

namespace ruvo::commands {

struct FileServerTarget {
  std::string host;       // files_base without "https://", then "http://", then trailing '/'
  std::string probe_url;  // files_base without trailing '/' and "/client/manifest.json"
  friend bool operator==(const FileServerTarget&, const FileServerTarget&) = default;
};
FileServerTarget file_server_target(std::string_view files_base);

// dns, game, cef (the game port + 2) and cdn, always these four in this order. The file
// server is probed first and its record built last. Never fails.
std::vector<fault::DiagCheck> run_diagnostics_blocking();
// The JSON array of the four records.
std::string diagnostics_response(const std::vector<fault::DiagCheck>& checks);

}  // namespace ruvo::commands
