/*
 * Prepares a temporary world for tests that start real processes, and waits for what those
 * processes do. Programs are copied to native paths translated by the world, and settings go
 * through its facts.json, which is read, merged and rewritten whole. Waiting is polling: the JSON
 * wait is built on the general one.
 */
#include "standin.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "os/process.h"

namespace ruvo::test {

namespace stdfs = std::filesystem;

std::string program_path(std::string_view name) { return std::string(RUVO_TEST_PROGRAM_DIR) + "/" + std::string(name); }

std::string install_program(const TempWorld& world, std::string_view program, std::string_view windows_path) {
  std::string target = world.native(windows_path);
  std::error_code ec;
  stdfs::create_directories(stdfs::path(target).parent_path(), ec);
  stdfs::copy_file(program_path(program), target, stdfs::copy_options::overwrite_existing, ec);
  if (ec) ADD_FAILURE() << "cannot copy " << program << " to " << target << ": " << ec.message();
  return target;
}

void set_facts(const TempWorld& world, const nlohmann::json& members) {
  const std::string path = world.root() + "/facts.json";
  nlohmann::json facts = nlohmann::json::object();
  if (std::ifstream in(path); in) {
    // Parsing without exceptions gives a discarded value for broken text; like any other
    // non-object, it is replaced by an empty object.
    facts = nlohmann::json::parse(in, nullptr, false);
    if (!facts.is_object()) facts = nlohmann::json::object();
  }
  for (auto it = members.begin(); it != members.end(); ++it) {
    // "shell" is the exception to removal by null: its null is stored as a value.
    if (it->is_null() && it.key() != "shell") facts.erase(it.key());
    else facts[it.key()] = *it;
  }
  std::ofstream(path, std::ios::trunc) << facts.dump(2);
}

void use_standin_powershell(const TempWorld& world) {
  set_facts(world, {{"powershell", program_path("standin_powershell")}});
}

std::optional<nlohmann::json> wait_for_json(const std::string& native_path, std::chrono::milliseconds timeout,
                                            const std::function<bool(const nlohmann::json&)>& ready) {
  std::optional<nlohmann::json> found;
  wait_until(
      [&] {
        std::ifstream in(native_path);
        if (!in) return false;
        auto j = nlohmann::json::parse(in, nullptr, false);
        // A file caught half written does not parse, so it counts as not ready and is read again
        // at the next poll.
        if (j.is_discarded() || !ready(j)) return false;
        found = std::move(j);
        return true;
      },
      timeout);
  return found;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Tested before the deadline, so even a zero time-out checks the condition once.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

KillOnExit::~KillOnExit() {
  if (pid_ != 0 && ruvo::os::process::alive(pid_)) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

}  // namespace ruvo::test
