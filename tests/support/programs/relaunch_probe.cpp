// Stands in for the launcher in the unelevated-relaunch tests. Started normally it
// relaunches itself with guard::relaunch_unelevated and prints the new process id (or
// "error: <text>", exit 1). Started with "--unelevated" as its last argument it writes
// its argv, working folder, environment and own token as JSON to the file named by its
// first argument.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "guard/guard.h"
#include "os/session.h"

extern char** environ;

int main(int argc, char** argv) {
  using nlohmann::json;
  if (argc >= 3 && std::string(argv[argc - 1]) == "--unelevated") {
    json rec;
    rec["argv"] = json::array();
    for (int i = 0; i < argc; ++i) rec["argv"].push_back(argv[i]);
    rec["cwd"] = std::filesystem::current_path().string();
    rec["environment"] = json::array();
    for (char** e = environ; e && *e; ++e) rec["environment"].push_back(*e);
    auto token = ruvo::os::session::own_token();
    rec["elevated"] = token && token->elevated ? json(*token->elevated) : json(nullptr);
    rec["launcher_elevated"] = ruvo::guard::launcher_elevated();
    std::ofstream(std::string(argv[1]) + ".tmp") << rec.dump();
    std::filesystem::rename(std::string(argv[1]) + ".tmp", argv[1]);
    return 0;
  }
  auto pid = ruvo::guard::relaunch_unelevated();
  if (!pid) {
    std::cout << "error: " << pid.error() << "\n";
    return 1;
  }
  std::cout << *pid << "\n";
  return 0;
}
