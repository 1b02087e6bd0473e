// Internal to the stand-in: the world's facts file and the per-process records that the
// stand-in keeps beside it (format: os/posix/README.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ruvo::os::posix {

// facts.json of the world as an object; an empty object when missing or malformed.
nlohmann::json read_facts();

// The kernel's start time of a process (clock ticks since boot), to tell a process from a
// later one that reuses its id; none when the process does not exist.
std::optional<std::uint64_t> process_start_time(std::uint32_t pid);

// A running process is a zombie or gone: Windows no longer counts it.
bool process_running(std::uint32_t pid);

// The token a process was started with by the stand-in (start with a token), when there
// is a record for exactly that process.
std::optional<nlohmann::json> token_record(std::uint32_t pid);
void write_token_record(std::uint32_t pid, const nlohmann::json& token);

}  // namespace ruvo::os::posix
