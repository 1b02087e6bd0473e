// The step timer of the game start: one log line when a step starts and one when it ends.
#pragma once

#include <chrono>
#include <string_view>

namespace ruvo::client {

// A named step of the game start. Logs "step={} start" when started; when destroyed
// without step_finish() it logs the end line with outcome=failed.
struct StepTimer {
  std::chrono::steady_clock::time_point start;
  std::string_view step;  // static text
  bool finished = false;

  StepTimer(std::string_view step, std::chrono::steady_clock::time_point start)
      : start(start), step(step) {}
  StepTimer(const StepTimer&) = delete;
  StepTimer& operator=(const StepTimer&) = delete;
  // The moved-from timer counts as finished, so only one end line is ever written.
  StepTimer(StepTimer&& other) noexcept;
  StepTimer& operator=(StepTimer&& other) noexcept;
  ~StepTimer();
};

// `step` must outlive the timer (a literal).
StepTimer step_start(std::string_view step);
void step_finish(StepTimer timer, std::string_view outcome);
// What dropping an unfinished timer does; nothing for a finished one.
void step_timer_drop(StepTimer& timer) noexcept;

}  // namespace ruvo::client
