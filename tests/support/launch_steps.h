// The launch's step log as tests compare it, on Linux and under wine alike.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace ruvo::test {

// Each step line of a launcher log as "<step> start" or "<step> <outcome>", without time
// stamps and durations.
inline std::vector<std::string> step_lines(const std::string& log) {
  std::vector<std::string> out;
  const std::regex line("step=(\\w+) (start|end duration_ms=\\d+ outcome=(\\w+))");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    out.push_back(m[2].str() == "start" ? m[1].str() + " start" : m[1].str() + " " + m[3].str());
  }
  return out;
}

// The step lines of a launch that installs an update and hands the game over.
inline std::vector<std::string> installing_launch_steps() {
  return {"folders start", "folders ok", "gta_dir start", "gta_dir ok", "manifest start",
          "manifest ok", "preflight start", "preflight ok", "install start", "install ok",
          "verify start", "verify ok", "runtime_check start", "runtime_check ok", "audio start",
          "audio ok", "laa start", "laa ok", "process_start start",
          // the game start's own phases, nested in the launch step
          "runtime_check start", "runtime_check ok", "compat_flags start", "compat_flags ok",
          "registry start", "registry ok", "process_start start", "process_start ok",
          "wait_modules start", "wait_modules ok", "inject start", "inject ok",
          "process_start ok", "handoff start", "handoff ok"};
}

}  // namespace ruvo::test
