// The records the commands answer with, and their JSON writers: compact, keys in
// declaration order, every key present, absent values as null. The state report, the
// update counts, the server status, the stock-file check and the news are written beside
// their commands.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/boot_state.h"
#include "foreign/foreign.h"
#include "gamedir/gamedir.h"

namespace ruvo::commands {

struct LaunchResult {
  bool audio_missing = false;
  std::optional<std::string> warning;
};

// The crash offered to the player: ts is the crash key crash_answer takes back.
struct PendingCrash {
  std::string ts;
  std::string address;
};

nlohmann::ordered_json launch_result_json(const LaunchResult& result);
nlohmann::ordered_json pending_crash_json(const std::optional<PendingCrash>& crash);
nlohmann::ordered_json safe_mode_reset_json(const client::SafeModeReset& reset);

// The answers' JSON texts.
std::string launch_result_response(const LaunchResult& result);
std::string foreign_move_response(const foreign::ForeignMoveResult& result);
std::string foreign_items_response(std::span<const foreign::ForeignItem> items);
std::string safe_mode_reset_response(const client::SafeModeReset& reset);
std::string candidates_response(std::span<const gamedir::GtaCandidate> candidates);

// "{Source}:{1.0_us|other}:{MiB rounded down}MB", one per candidate.
std::vector<std::string> candidate_summary_lines(std::span<const gamedir::GtaCandidate> candidates);

// Compact JSON text; invalid UTF-8 replaced.
std::string compact(const nlohmann::ordered_json& value);

}  // namespace ruvo::commands
