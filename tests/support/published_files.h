// The files the launcher publishes by rewriting them whole (state.json, installed.json,
// patches.json and a crash bundle), and the content each holds after generation `g` of the
// rewrite_child program. Shared by that program and the test that kills it, so the test
// knows exactly which contents are whole.
#pragma once

#include <cstdint>
#include <string>

#include "config/state.h"
#include "install/installed_record.h"

namespace ruvo::test::published {

inline constexpr const char* GTA = R"(C:\Games\GTA)";
inline constexpr const char* APPDATA = R"(C:\Users\p\AppData\Roaming)";
inline constexpr const char* STATE = R"(C:\Users\p\AppData\Roaming\RUVO Launcher\state.json)";
inline constexpr const char* INSTALLED = R"(C:\Games\GTA\RUVO\installed.json)";
inline constexpr const char* PATCHES = R"(C:\Games\GTA\RUVO\config\patches.json)";
inline constexpr const char* CLIENT_LOG = R"(C:\Games\GTA\RUVO\logs\client.log)";
inline constexpr const char* DESKTOP = R"(C:\Users\p\Desktop)";
// Named like a crash bundle, whose temporary copy the start-up sweep knows.
inline constexpr const char* ARCHIVE = R"(C:\Users\p\Desktop\RUVO-crash-1700000000.zip)";
inline constexpr const char* ARCHIVE_ENTRY = "client.log";

// Large enough that a write takes a while, so that kills land inside writes.
inline commands::Saved saved_of(std::uint64_t g) {
  commands::Saved saved;
  saved.gta_dir = GTA;
  saved.name = "gen_" + std::to_string(g);
  saved.manifest_version = g;
  saved.crash_last = "2025-03-01 21:14:05";
  for (int i = 0; i < 800; ++i)
    saved.crash_done.push_back("2025-03-01 21:14:05|av|gen" + std::to_string(g) + "+" +
                               std::to_string(i));
  saved.crash_attempts["k" + std::to_string(g)] = static_cast<std::uint32_t>(g % 7);
  return saved;
}

inline install::Installed installed_of(std::uint64_t g) {
  install::Installed installed;
  installed.manifest_version = g;
  for (int i = 0; i < 800; ++i) {
    installed.files[R"(RUVO\data\f)" + std::to_string(i) + ".bin"] = {
        g * 1000 + static_cast<std::uint64_t>(i),
        std::string(64, "0123456789abcdef"[(g + i) % 16])};
  }
  return installed;
}

inline bool hd_textures_of(std::uint64_t g) { return g % 2 == 1; }

inline std::string log_of(std::uint64_t g) {
  std::string text;
  for (int i = 0; i < 5000; ++i)
    text += "generation " + std::to_string(g) + " line " + std::to_string(i) + "\r\n";
  return text;
}

}  // namespace ruvo::test::published
