#include "commands/perf_mode.h"

#include <fmt/format.h>

#include <chrono>
#include <random>

#include "config/state.h"
#include "foreign/foreign.h"
#include "guard/guard.h"
#include "os/fs.h"
#include "os/process.h"
#include "os/session.h"
#include "util/util.h"

namespace ruvo::commands {

namespace fs = os::fs;

namespace {

// Not yet the published file's digest: every download is refused until the real value of
// the file server's DXVK 3.1.1 d3d9.dll is filled in here.
constexpr std::string_view DXVK_D3D9_SHA256 = "0000000000000000000000000000000000000000000000000000000000000000";

constexpr std::chrono::seconds PROBE_LIMIT{5};

std::string random_suffix() {
  std::random_device random;
  return fmt::format("{:08x}{:08x}", random(), random());
}

}  // namespace

std::string dxvk_d3d9_sha256() {
#ifdef RUVO_TEST_HOOKS
  if (auto digest = util::env_var("RUVO_TEST_DXVK_SHA256"); digest && digest->size() == 64) return *digest;
#endif
  return std::string(DXVK_D3D9_SHA256);
}

std::string perf_d3d9_kind(std::string_view gta_dir) {
  const std::string path = fs::join(gta_dir, "d3d9.dll");
  const auto meta = fs::symlink_metadata(path);
  if (!meta) return "";
  if (!meta->is_file || meta->is_reparse_point) return "other";
  return foreign::is_dxvk_d3d9(path) ? "dxvk" : "other";
}

std::string probe_vulkan_child() {
  auto program = os::process::own_executable();
#ifdef RUVO_TEST_HOOKS
  if (auto probe = util::env_var("RUVO_TEST_VULKAN_PROBE"); probe && !probe->empty()) program = *probe;
#endif
  if (!program) return "unknown";
  const std::string output = fs::join(os::session::temp_folder(), "ruvo_vulkan_probe_" + random_suffix() + ".txt");
  auto child = os::process::start_with_output(
      {*program, guard::command_line(*program, {"--vulkan-probe"}), "", std::nullopt}, output);
  if (!child) return "unknown";
  std::string word = "unknown";
  auto ended = child->wait(std::chrono::duration_cast<std::chrono::milliseconds>(PROBE_LIMIT));
  if (ended && *ended) {
    if (auto text = fs::read_limited(output, 256)) {
      const std::string_view trimmed = util::trim(*text);
      if (trimmed == "ok" || trimmed == "missing" || trimmed == "no_device") word = std::string(trimmed);
    }
  } else {
    (void)child->terminate(1);
    (void)child->wait(std::chrono::milliseconds(1000));
  }
  (void)fs::remove_file(output);
  return word;
}

void clear_perf_state() {
  Saved saved = load_state();
  saved.perf_streak = 0;
  saved.perf_reverted = false;
  (void)save_state(saved);
}

}  // namespace ruvo::commands
