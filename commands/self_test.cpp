/*
 * Gathers facts about the PC, the GTA folder and the file server, judges them as a list of named
 * checks and writes a JSON report. self_test does the gathering, including the temp file probe and
 * the manifest fetch; selftest_checks then only reads the collected facts. One failed check is
 * enough for exit code 1, yet it does not keep the report from being written.
 */
#include "commands/self_test.h"

#include <fmt/format.h>

#include <chrono>

#include "client/compat_tokens.h"
#include "commands/helpers.h"
#include "commands/system_probe.h"
#include "config/config.h"
#include "crash/log_reader.h"
#include "http/http.h"
#include "manifest/manifest.h"
#include "os/env.h"
#include "os/fs.h"

namespace ruvo::commands {

namespace fs = os::fs;

namespace {

// Goes into the probe's file name beside the process id, so that separate runs do not collide.
std::uint64_t unix_nanos() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;  // a clock before 1970 counts as 0
}

std::string_view kind_text(const gamedir::GtaCandidate& candidate) {
  return candidate.us_1_0 ? "1.0_us" : "other";
}

constexpr std::size_t MANIFEST_ERROR_BYTES = 120;

// The version of the signed manifest, or the start of why it could not be had.
std::expected<std::uint64_t, std::string> manifest_check(
    std::optional<std::uint64_t> stored_version) {
  // Shared by all three steps, so a missing endpoint, a client that cannot be built and a failed
  // fetch give errors of the same form.
  auto failed = [](std::string_view text) {
    return std::unexpected(crash::head_bytes(text, MANIFEST_ERROR_BYTES));
  };
  const auto endpoints = config::endpoints();
  if (!endpoints) return failed(endpoints.error());
  const auto client = http::files_client(endpoints->files_base);
  if (!client) return failed(client.error().text());
  const auto manifest = fetch_manifest(*client, stored_version);
  if (!manifest) return failed(message_of(manifest.error()));
  return manifest->version;
}

bool all_passed(const nlohmann::json& checks) {
  // An empty list passes; at throws when an entry lacks "ok", so entries should come from
  // check_json.
  for (const auto& check : checks) {
    if (!check.at("ok").get<bool>()) return false;
  }
  return true;
}

}  // namespace

void check_json(nlohmann::json& checks, std::string_view name, bool ok, std::string_view detail) {
  checks.push_back(nlohmann::json{{"check", name}, {"detail", detail}, {"ok", ok}});
}

ProbeOutcome selftest_write_probe(std::string_view gta_dir) {
  const std::string product = fs::join(gta_dir, "RUVO");
  // The probe does not create a missing RUVO folder, so a run before the first install leaves none
  // behind.
  const bool in_product = fs::is_dir(product);
  const std::string_view place =
      in_product ? "RUVO folder" : "GTA folder (RUVO folder does not exist yet)";
  const std::string path = fs::join(
      in_product ? std::string_view(product) : gta_dir,
      fmt::format(".ruvo-selftest-{}-{}", os::env::process_id(), unix_nanos()));
  auto failed = [&](std::string error) {
    return ProbeOutcome{false, fmt::format("{}: {}", place, error)};
  };

  // CreateNew fails on an existing file, so the probe cannot overwrite or delete something it did
  // not make.
  auto file = fs::File::open(path, fs::OpenMode::CreateNew);
  if (!file) return failed("create: " + file.error().text());
  // Keeps the first error: after a failed write, an error from closing is ignored.
  std::optional<std::string> write_error;
  if (auto written = file->write_all("ok"); !written)
    write_error = "write: " + written.error().text();
  // Closing finishes the write: what it reports is a write error.
  if (auto closed = file->close(); !closed && !write_error)
    write_error = "write: " + closed.error().text();
  // The file goes even when the write failed.
  auto removed = fs::remove_file(path);
  // A write error outranks a failed delete, which is reported only when the writing went well.
  if (write_error) return failed(*write_error);
  if (!removed) return failed("delete: " + removed.error().text());
  return ProbeOutcome{true, fmt::format("temp file created and deleted in the {}", place)};
}

std::string candidates_detail(const std::vector<gamedir::GtaCandidate>& candidates) {
  if (candidates.empty()) return "none";
  std::string out;
  for (const gamedir::GtaCandidate& c : candidates) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{}:{}:{}MB", gamedir::source_log_name(c.source), kind_text(c),
                       c.exe_size >> 20);
  }
  return out;
}

nlohmann::json selftest_checks(const SelfTestFacts& facts) {
  nlohmann::json checks = nlohmann::json::array();
  const bool has_gta = facts.gta_dir.has_value();
  check_json(checks, "gta_dir", has_gta, has_gta ? "found" : "missing");

  const env::SystemReport& report = facts.report;
  std::string classes;
  for (const std::string& c : report.docs_path) {
    if (!classes.empty()) classes += ",";
    classes += c;
  }
  check_json(checks, "docs_folder", facts.docs_found,
             fmt::format("class=[{}] user_files_exists={}", classes, facts.user_files_exists));
  // Passes with a known GTA folder even when the search finds no candidate.
  check_json(checks, "gta_candidates", has_gta || !facts.candidates.empty(),
             candidates_detail(facts.candidates));

  const bool guarded = has_gta && facts.gta_protected;
  check_json(
      checks, "controlled_folder_access", !guarded,
      fmt::format("{}{}", env::cfa_name(facts.cfa), guarded ? ", GTA folder is protected" : ""));
  // Recorded for information: ok is fixed at true, whatever the value.
  check_json(checks, "vulkan", true, report.vulkan.value_or("unknown"));
  if (has_gta) {
    // 500 MB is enough and 499 is not; an unknown amount fails too.
    check_json(checks, "free_space", report.free_mb && *report.free_mb >= 500,
               report.free_mb ? fmt::format("{}MB free", *report.free_mb) : "unknown");
    check_json(checks, "write_probe", facts.write_probe.ok, facts.write_probe.detail);
    // An unknown kind is an empty optional, which never equals the text, so it fails the check.
    check_json(checks, "exe_kind", report.exe_kind == "1.0_us",
               report.exe_kind.value_or("unknown"));
    // The optional is tested before its value, so unknown and false stay apart; neither fails the
    // check.
    check_json(checks, "laa", true, report.laa ? (*report.laa ? "true" : "false") : "unknown");
    bool harmful = false;
    for (const env::CompatEntry& entry : report.compat) {
      // One harmful entry settles it; later harmless entries cannot reset the flag.
      harmful = harmful || client::has_harmful_compat_token(entry.value);
    }
    check_json(checks, "compat", !harmful, harmful ? "harmful flags" : "clear");
  }
  // Unknown counts as not ok and reads "false" in the detail.
  const bool directx = report.directx_ok.value_or(false);
  check_json(checks, "directx", directx, directx ? "true" : "false");
  check_json(checks, "manifest_signature", facts.manifest.has_value(),
             facts.manifest ? std::to_string(*facts.manifest) : facts.manifest.error());
  return checks;
}

int self_test(std::string_view path) {
  const Saved saved = load_state();
  SelfTestFacts facts;
  facts.gta_dir = gta_dir(saved);
  const std::optional<std::string> docs = documents_dir();
  facts.docs_found = docs.has_value();
  facts.report = probe_system(facts.gta_dir, docs);

  const std::optional<std::string> user_files = gta_user_dir();
  facts.user_files_exists = user_files && fs::is_dir(*user_files);
  facts.candidates = gamedir::find_gta_candidates();
  facts.cfa = env::controlled_folder_access();
  // Needs cfa to be set already; without a GTA folder the result is false and no folder is looked
  // up.
  facts.gta_protected =
      facts.gta_dir && in_protected_folder(*facts.gta_dir, facts.cfa == env::CfaState::on);
  if (facts.gta_dir) facts.write_probe = selftest_write_probe(*facts.gta_dir);
  facts.manifest = manifest_check(saved.manifest_version);

  nlohmann::json checks = selftest_checks(facts);
  // Judged before checks is moved into the report below, after which it no longer holds the
  // entries.
  const bool passed = all_passed(checks);
  std::string text;
  try {
    // The same compatibility entries as the report's own member.
    const nlohmann::json out{{"checks", std::move(checks)},
                             {"compat", nlohmann::json(facts.report.compat)},
                             {"env", facts.report.to_json_value()}};
    // Unlike compact, this dump keeps the default handler, which throws on invalid UTF-8.
    text = out.dump(2);
  } catch (const nlohmann::json::exception&) {
    return 1;  // a text that is not UTF-8: nothing is written
  }
  // A report that cannot be written counts as a failure even when every check passed.
  if (!fs::write(path, text)) return 1;
  return passed ? 0 : 1;
}

}  // namespace ruvo::commands
