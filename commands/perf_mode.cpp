#include "commands/perf_mode.h"

#include <fmt/format.h>

#include "client/probe_client.h"
#include "config/state.h"
#include "foreign/foreign.h"
#include "os/fs.h"
#include "util/util.h"

namespace ruvo::commands {

namespace fs = os::fs;

namespace {

// Empty until the SHA-256 of the file server's DXVK 3.1.1 d3d9.dll is filled in here; until
// then the switch refuses before it downloads anything.
constexpr std::string_view DXVK_D3D9_SHA256 = "";

}  // namespace

std::optional<std::string> dxvk_d3d9_sha256() {
  std::string digest(DXVK_D3D9_SHA256);
#ifdef RUVO_TEST_HOOKS
  // An empty value stands for a build that knows no digest.
  if (auto hook = util::env_var("RUVO_TEST_DXVK_SHA256");
      hook && (hook->empty() || hook->size() == 64))
    digest = *hook;
#endif
  if (digest.empty()) return std::nullopt;
  return digest;
}

std::string perf_d3d9_kind(std::string_view gta_dir) {
  const std::string path = fs::join(gta_dir, "d3d9.dll");
  const auto meta = fs::symlink_metadata(path);
  if (!meta) return "";
  if (!meta->is_file || meta->is_reparse_point) return "other";
  return foreign::is_dxvk_d3d9(path) ? "dxvk" : "other";
}

std::string probe_vulkan_child() { return client::probe_vulkan_child(); }

void clear_perf_state() {
  (void)update_state([](Saved& saved) {
    saved.perf_streak = 0;
    saved.perf_reverted = false;
  });
}

}  // namespace ruvo::commands
