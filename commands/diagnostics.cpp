/*
 * Checks the connection to the built-in endpoints and turns the results into the JSON text for the
 * page. run_diagnostics_blocking derives the file server's host and probe address from files_base,
 * probes it, then collects the records in a fixed order.
 */
#include "commands/diagnostics.h"

#include "commands/records.h"
#include "config/config.h"
#include "http/http.h"
#include "log/log.h"

namespace ruvo::commands {

namespace {

// The prefix must not be empty: every text starts with an empty one, and the loop would not end.
std::string_view strip_repeated_prefix(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

std::string_view strip_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

}  // namespace

// The host is for the check's record, the probe address for the request, which keeps its scheme. A
// files_base of "h//" gives "h" and "h/client/manifest.json".
FileServerTarget file_server_target(std::string_view files_base) {
  const std::string_view host = strip_trailing_slashes(
      strip_repeated_prefix(strip_repeated_prefix(files_base, "https://"), "http://"));
  return FileServerTarget{
      std::string(host), std::string(strip_trailing_slashes(files_base)) + "/client/manifest.json"};
}

std::vector<fault::DiagCheck> run_diagnostics_blocking() {
  auto endpoints = config::endpoints();
  if (!endpoints) {
    // Only a broken build gets here; the checks then report the empty endpoints as failures.
    log::log(endpoints.error());
    // Default endpoints let all four checks still run, so the caller gets a full set of records.
    endpoints = config::Endpoints{};
  }
  const FileServerTarget files = file_server_target(endpoints->files_base);
  const auto probe = http::probe_get(files.probe_url);
  std::vector<fault::DiagCheck> checks;
  checks.push_back(fault::check_dns(endpoints->play_host));
  checks.push_back(fault::check_game_server(endpoints->play_host, endpoints->play_port));
  // The in-game browser's channel; wraps like the 16-bit port it is.
  checks.push_back(fault::check_cef_port(endpoints->play_host,
                                         static_cast<std::uint16_t>(endpoints->play_port + 2)));
  checks.push_back(fault::check_file_server(files.host, probe));
  return checks;
}

std::string diagnostics_response(const std::vector<fault::DiagCheck>& checks) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const fault::DiagCheck& check : checks) out.push_back(fault::to_json(check));
  return compact(out);
}

}  // namespace ruvo::commands
