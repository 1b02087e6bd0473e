// Stand-in for the system opener: appends {"argv": [...]} as one line to
// <RUVO_WORLD>/opener.log.jsonl and exits with RUVO_OPENER_EXIT (default 0).
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  nlohmann::json args = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  if (const char* world = std::getenv("RUVO_WORLD")) {
    std::ofstream(std::string(world) + "/opener.log.jsonl", std::ios::app)
        << nlohmann::json{{"argv", args}}.dump() << '\n';
  }
  const char* code = std::getenv("RUVO_OPENER_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}
