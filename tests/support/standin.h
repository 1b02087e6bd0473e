// Helpers for tests that run the stand-in programs (standin_game, standin_sleeper,
// standin_powershell, relaunch_probe) inside a temporary world.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "world_fixture.h"

namespace ruvo::test {

// Native path of a test program built beside the tests.
std::string program_path(std::string_view name);

// Copies a test program to a Windows path in the world (folders made, executable bit
// kept); returns the native path of the copy.
std::string install_program(const TempWorld& world, std::string_view program, std::string_view windows_path);

// Merges members into the world's facts.json (a null member removes it).
void set_facts(const TempWorld& world, const nlohmann::json& members);

// Makes the stand-in PowerShell the world's powershell.exe.
void use_standin_powershell(const TempWorld& world);

// Polls a native JSON file until it parses and `ready` accepts it; none at the time-out.
std::optional<nlohmann::json> wait_for_json(
    const std::string& native_path, std::chrono::milliseconds timeout,
    const std::function<bool(const nlohmann::json&)>& ready = [](const nlohmann::json&) { return true; });

// Polls `condition` until it holds or the time-out passes; returns its last result.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Kills the process with this id, if it still runs, when the scope ends: tests never
// leave their stand-in programs behind.
class KillOnExit {
 public:
  explicit KillOnExit(std::uint32_t pid) : pid_(pid) {}
  KillOnExit(const KillOnExit&) = delete;
  KillOnExit& operator=(const KillOnExit&) = delete;
  ~KillOnExit();

 private:
  std::uint32_t pid_;
};

}  // namespace ruvo::test
