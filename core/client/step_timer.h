// The step timer of the game start: one log line when a step starts and one when it ends.
#pragma once

#include <chrono>
#include <string_view>

namespace ruvo::client {

// A named step of the game start. Logs "step={} start" when started; when destroyed
// without step_finish() it logs the end line with outcome=failed.
// Where a step timer reads the monotonic time; tests pass a clock of their own.
using StepClock = std::chrono::steady_clock::time_point (*)();
std::chrono::steady_clock::time_point steady_now();

struct StepTimer {
  std::chrono::steady_clock::time_point start;
  std::string_view step;  // static text
  bool finished = false;
  StepClock clock = &steady_now;

  StepTimer(std::string_view step, std::chrono::steady_clock::time_point start,
            StepClock clock = &steady_now)
      : start(start), step(step), clock(clock) {}
  StepTimer(const StepTimer&) = delete;
  StepTimer& operator=(const StepTimer&) = delete;
  // The moved-from timer counts as finished, so only one end line is ever written.
  StepTimer(StepTimer&& other) noexcept;
  StepTimer& operator=(StepTimer&& other) noexcept;
  ~StepTimer();
};

// `step` must outlive the timer (a literal).
StepTimer step_start(std::string_view step, StepClock clock = &steady_now);
void step_finish(StepTimer timer, std::string_view outcome);
// What dropping an unfinished timer does; nothing for a finished one.
void step_timer_drop(StepTimer& timer) noexcept;

}  // namespace ruvo::client
