/*
 * Tracks the current launch step and writes its start and end lines to the log. One lock guards
 * the step, its code and its start time, and once poisoned the methods log and change nothing
 * more.
 */
#include "launch/step_log.h"

#include <fmt/format.h>

#include "log/log.h"

namespace ruvo::launch {

namespace {

void write_end(const StepLog& log, Clock::time_point now, std::string_view outcome) {
  log::log(fmt::format("step={} end duration_ms={} outcome={}", log.step, duration_ms(now - log.started),
                       outcome));
}

}  // namespace

std::uint64_t duration_ms(Clock::duration elapsed) {
  // The cast truncates, so 1.9 ms gives 1; a negative span gives 0 instead of a huge unsigned
  // number.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

SharedStepLog::SharedStepLog(std::string_view first, std::function<Clock::time_point()> now)
    : now_(std::move(now)) {
  log_.step = std::string(first);
  log_.started = now_();
}

void SharedStepLog::step_to(std::string_view next, std::string_view outcome) {
  std::lock_guard guard(lock_);
  if (poisoned_) return;
  write_end(log_, now_(), outcome);
  log::log(fmt::format("step={} start", next));
  log_.step = std::string(next);
  log_.code.clear();
  log_.started = now_();
}

void SharedStepLog::step_fail_at(std::string_view name, std::string_view code) {
  std::lock_guard guard(lock_);
  if (poisoned_) return;
  // A failure in another step first ends the current one as "ok". For the same step the start time
  // is kept, so close logs its full duration.
  if (name != log_.step) {
    write_end(log_, now_(), "ok");
    log::log(fmt::format("step={} start", name));
    log_.started = now_();
  }
  log_.step = std::string(name);
  log_.code = std::string(code);
}

BookedStep SharedStepLog::close(std::string_view outcome) {
  std::lock_guard guard(lock_);
  // A poisoned log cannot vouch for its step, so a fixed step with no code is returned.
  if (poisoned_) return BookedStep{"folders", ""};
  write_end(log_, now_(), outcome);
  return BookedStep{log_.step, log_.code};
}

void SharedStepLog::poison() {
  std::lock_guard guard(lock_);
  poisoned_ = true;
}

}  // namespace ruvo::launch
