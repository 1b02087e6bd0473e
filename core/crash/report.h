// The crash report the launcher sends for one crash-log entry: what goes into it, cut to
// its size limits and scrubbed of the player's profile path and user name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crash/log_reader.h"

namespace ruvo::crash {

inline constexpr std::size_t CRASH_TEXT_LIMIT = 61'440;
inline constexpr std::size_t LOG_TAIL_LIMIT = 491'520;
inline constexpr std::size_t LOG_TAIL_LINES = 2'000;
inline constexpr std::size_t DEBUG_TAIL_LIMIT = 65'536;
// The bytes of the in-game browser's debug log that are read at all.
inline constexpr std::size_t DEBUG_READ_LIMIT = 131'072;

struct CrashReport {
  std::string player_name;
  std::string launcher_version;
  std::string client_version;
  std::string crashed_at;
  std::string address;
  std::string crash_text;
  std::string client_log_tail;
  std::string patchset;
  std::string patches_on;
  std::optional<std::uint8_t> safe_level;  // left out of the JSON when none
  std::string stage;
};

// The client log's last lines followed by the titled tail of the debug log.
std::string client_log_tail(std::string_view client_log, std::string_view debug_log);
CrashReport build_report(const CrashEntry& entry, std::string_view client_log, std::string_view player_name,
                         std::string_view launcher_version, std::string_view client_version,
                         std::string_view profile, std::string_view user, std::string_view debug_log);
// Members in the record's order; the caller dumps it compactly.
nlohmann::ordered_json report_json(const CrashReport& report);

}  // namespace ruvo::crash
