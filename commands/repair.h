// The blocking bodies of the repair tools: moving the GTA folder, other mods, the
// compatibility and safe-mode resets, performance mode, the DirectX runtime, HD textures,
// the VirtualStore mirror and the in-game browser cache. Each runs as one job on the
// blocking pool; its error text still goes through ui_error in the task.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/boot_state.h"
#include "commands/frame.h"
#include "foreign/foreign.h"

namespace ruvo::commands {

// A failed move: a raw text for the mapping, or (whole) one that must reach the player as
// it is because it tells where the game's folder is now.
struct RelocateFailure {
  std::string text;
  bool whole = false;
};
std::expected<std::string, RelocateFailure> relocate_gta_blocking(const std::string& gta_folder, const App& app,
                                                                  const std::shared_ptr<WorkLock>& work_lock);

// The move under way, recorded before anything is moved and removed when it is settled.
struct MoveRecord {
  std::string from;
  std::string to;
};
// "relocate.json" in the settings folder; none without one.
std::optional<std::string> move_record_path();
// At start, before any command: settles a move the launcher was killed in. A folder moved
// but not saved is saved (or moved back when it cannot be), the work folder of a cut copy
// is removed, then the record. What cannot be settled keeps the record for the next start.
// A record is acted on only when its target has the form the move gives and the settings
// name its source (or already its target); any other is removed untouched, with a log line.
void finish_interrupted_move();

std::expected<std::vector<foreign::ForeignItem>, std::string> foreign_scan_blocking(const foreign::DigestMap& digests);
std::expected<foreign::ForeignMoveResult, std::string> foreign_move_blocking(const foreign::DigestMap& digests,
                                                                             const std::shared_ptr<WorkLock>& work_lock,
                                                                             std::span<const std::string> paths);

std::expected<void, std::string> clear_compat_blocking();
std::expected<client::SafeModeReset, std::string> reset_safe_mode_blocking();

std::expected<std::string, std::string> fix_virtualstore_blocking();
std::expected<std::uint32_t, std::string> clear_cef_cache_blocking();
std::expected<void, std::string> set_hd_textures_blocking(bool on);

}  // namespace ruvo::commands
