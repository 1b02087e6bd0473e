// The work behind check_update: fetch and verify the manifest, compare it with the GTA folder
// and installed.json, and tidy leftover partial downloads on the way.
#include <fmt/format.h>

#include "client/links.h"
#include "config/config.h"
#include "hash/hash.h"
#include "http/http.h"
#include "install/leftover_parts.h"
#include "install/plan.h"
#include "install/store.h"
#include "install/update_check.h"
#include "log/log.h"

namespace ruvo::commands {

namespace {

// The player's text for a link in the GTA folder, else the error's own text.
std::string check_error_text(const os::IoError& error, std::string_view gta_dir) {
  std::string text = error.text();
  auto link = client::link_in_way_message(text, gta_dir, client::LinkPlace::GtaFolder);
  return link ? std::move(*link) : text;
}

}  // namespace

std::expected<UpdatePrepared, std::string> prepare_update_with(const http::FilesClient& client,
                                                               std::string_view gta_dir,
                                                               bool full) {
  const Saved saved = load_state();
  auto manifest = fetch_manifest(client, saved.manifest_version);
  if (!manifest) return std::unexpected(message_of(manifest.error()));

  auto installed = install::load_installed(gta_dir);
  if (!installed) return std::unexpected(check_error_text(installed.error(), gta_dir));

  // Recording correct files now spares the next quick checks from hashing them; a failure
  // here costs only that.
  if (!full) {
    const auto adopted = install::adopt_present_files(*manifest, gta_dir, *installed);
    if (adopted && *adopted > 0) (void)install::save_installed(*installed, gta_dir);
  }

  const std::uint64_t hashed_before = hash::hashed_bytes();
  auto plan = install::plan_update(*manifest, gta_dir, *installed, full);
  if (!plan) return std::unexpected(check_error_text(plan.error(), gta_dir));
  log::log(fmt::format("[check] hashed {} bytes (full={})", hash::hashed_bytes() - hashed_before,
                       full));

  const install::CleanupResult cleaned = install::clean_stale_parts(*manifest, gta_dir, *installed);
  if (cleaned.count > 0) {
    log::log(fmt::format("[cleanup] {} leftover .ruvo-part file(s), {} bytes freed", cleaned.count,
                         cleaned.bytes));
  }
  return UpdatePrepared{std::move(*plan), std::move(*manifest)};
}

std::expected<UpdatePrepared, std::string> prepare_update(std::string_view gta_dir, bool full) {
  const auto endpoints = config::endpoints();
  if (!endpoints) return std::unexpected(endpoints.error());
  const auto client = http::files_client(endpoints->files_base);
  if (!client) return std::unexpected(client.error().text());
  return prepare_update_with(*client, gta_dir, full);
}

}  // namespace ruvo::commands
