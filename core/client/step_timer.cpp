/*
 * Logs a start line for a step and one end line with its duration. step_start returns the timer;
 * handing it to step_finish logs the given outcome, while a timer destroyed or overwritten before
 * that logs "failed". The `finished` flag, passed along by moves, keeps the end line from being
 * logged twice.
 */
#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "client/step_timer.h"
#include "log/log.h"

namespace ruvo::client {

namespace {

std::uint64_t elapsed_ms(const StepTimer& timer) {
  const auto elapsed = timer.clock() - timer.start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // A clock that goes back gives 0 rather than a huge unsigned number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

StepTimer::StepTimer(StepTimer&& other) noexcept
    : start(other.start),
      step(other.step),
      finished(std::exchange(other.finished, true)),
      clock(other.clock) {}

StepTimer& StepTimer::operator=(StepTimer&& other) noexcept {
  if (this != &other) {
    // The step being replaced gets its end line before its data is overwritten.
    step_timer_drop(*this);
    start = other.start;
    step = other.step;
    finished = std::exchange(other.finished, true);
    clock = other.clock;
  }
  return *this;
}

StepTimer::~StepTimer() { step_timer_drop(*this); }

StepTimer step_start(std::string_view step, StepClock clock) {
  log::log(fmt::format("step={} start", step));
  return StepTimer(step, clock(), clock);
}

void step_finish(StepTimer timer, std::string_view outcome) {
  // Set before logging, so that an exception from the log call does not add a "failed" line.
  timer.finished = true;
  log::log(fmt::format("step={} end duration_ms={} outcome={}", timer.step, elapsed_ms(timer),
                       outcome));
}

void step_timer_drop(StepTimer& timer) noexcept {
  if (timer.finished) return;
  timer.finished = true;
  try {
    log::log(fmt::format("step={} end duration_ms={} outcome=failed", timer.step,
                         elapsed_ms(timer)));
  } catch (...) {
    // Formatting could only fail for lack of memory; the line is lost.
  }
}

}  // namespace ruvo::client
