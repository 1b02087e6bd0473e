// The records the commands answer with, and their JSON writers: compact, keys in
// declaration order, every key present, absent values as null.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/client.h"
#include "foreign/foreign.h"
#include "gamecheck/gamecheck.h"
#include "gamedir/gamedir.h"
#include "install/install.h"
#include "news/news.h"

namespace ruvo::commands {

struct UpdateCheck {
  std::uint32_t downloads = 0;
  std::uint64_t bytes = 0;
  std::uint32_t removes = 0;
  friend bool operator==(const UpdateCheck&, const UpdateCheck&) = default;
};
// Counts the plan's downloads, their bytes and its removals.
UpdateCheck count_update_check(const install::InstallPlan& plan);

struct LaunchResult {
  bool audio_missing = false;
  std::optional<std::string> warning;
};

struct ServerStatus {
  bool online = false;
  std::string hostname;
  std::uint32_t rtt_ms = 0;
};

struct GameCheckResult {
  std::string gta_dir;
  gamecheck::GameCheckReport report;
};

struct ScreenSettings {
  bool fullscreen = false;
  std::uint32_t fps_limit = 60;
};

// The crash offered to the player: ts is the crash key crash_answer takes back.
struct PendingCrash {
  std::string ts;
  std::string address;
};

nlohmann::ordered_json update_check_json(const UpdateCheck& check);
nlohmann::ordered_json launch_result_json(const LaunchResult& result);
nlohmann::ordered_json server_status_json(const ServerStatus& status);
nlohmann::ordered_json game_check_json(const GameCheckResult& result);  // also the gamecheck://result payload
nlohmann::ordered_json screen_json(const ScreenSettings& screen);
nlohmann::ordered_json pending_crash_json(const std::optional<PendingCrash>& crash);
nlohmann::ordered_json safe_mode_reset_json(const client::SafeModeReset& reset);

// The answers' JSON texts.
std::string update_check_response(const UpdateCheck& check);
std::string launch_result_response(const LaunchResult& result);
std::string foreign_move_response(const foreign::ForeignMoveResult& result);
std::string foreign_items_response(std::span<const foreign::ForeignItem> items);
std::string game_check_response(const GameCheckResult& result);
std::string server_status_response(const ServerStatus& status);
std::string safe_mode_reset_response(const client::SafeModeReset& reset);
std::string candidates_response(std::span<const gamedir::GtaCandidate> candidates);
// The feed, or null without one.
std::string news_response(const std::optional<news::News>& news);

// "{Source}:{1.0_us|other}:{MiB rounded down}MB", one per candidate.
std::vector<std::string> candidate_summary_lines(std::span<const gamedir::GtaCandidate> candidates);

// Compact JSON text; invalid UTF-8 replaced.
std::string compact(const nlohmann::ordered_json& value);

}  // namespace ruvo::commands
