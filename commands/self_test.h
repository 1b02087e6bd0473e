// The command-line self-test: a fixed list of checks on the PC, the GTA folder and the file
// server, written as a JSON report to a file; the process ends with its exit code.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "env/env.h"
#include "gamedir/gamedir.h"

namespace ruvo::commands {

// Runs every check, writes the report to `path` (created or replaced) and returns 0 when
// every check passed and the file was written, else 1. Writes nothing to the console.
int self_test(std::string_view path);

// Appends one check object {"check", "detail", "ok"} to the list.
void check_json(nlohmann::json& checks, std::string_view name, bool ok, std::string_view detail);

struct ProbeOutcome {
  bool ok = false;
  std::string detail;
  friend bool operator==(const ProbeOutcome&, const ProbeOutcome&) = default;
};
// Creates ".ruvo-selftest-{pid}-{ns}" in the GTA folder's RUVO folder (the GTA folder itself
// while that does not exist), writes "ok" and deletes it.
ProbeOutcome selftest_write_probe(std::string_view gta_dir);

// "{source}:{kind}:{MiB}MB" per candidate joined with ", "; "none" without any.
std::string candidates_detail(const std::vector<gamedir::GtaCandidate>& candidates);

// What the checks read, gathered before they are written.
struct SelfTestFacts {
  std::optional<std::string> gta_dir;
  bool docs_found = false;
  std::vector<std::string> docs_classes;
  bool user_files_exists = false;
  std::vector<gamedir::GtaCandidate> candidates;
  env::CfaState cfa = env::CfaState::off;
  bool gta_protected = false;  // the GTA folder lies in a folder the protection guards
  std::optional<std::string> vulkan;
  std::optional<std::uint64_t> free_mb;
  ProbeOutcome write_probe;  // read only with a GTA folder
  std::optional<std::string> exe_kind;
  std::optional<bool> laa;
  std::vector<std::string> compat_values;  // the layer texts of the compatibility entries
  std::optional<bool> directx_ok;
  std::expected<std::uint64_t, std::string> manifest = std::unexpected(std::string());
};
// The check list in its fixed order; the five checks that need a GTA folder only with one.
nlohmann::json selftest_checks(const SelfTestFacts& facts);

}  // namespace ruvo::commands
