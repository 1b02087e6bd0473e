// The step log of one launch attempt: which named step runs, since when, and the failure
// code booked for it. Every change writes the "step=... start" / "step=... end ..." lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace ruvo::launch {

using Clock = std::chrono::steady_clock;

struct StepLog {
  std::string step;  // the open step
  std::string code;  // empty when none was booked
  Clock::time_point started;
};

// The booked step and code read at the end of an attempt.
struct BookedStep {
  std::string step;
  std::string code;
  friend bool operator==(const BookedStep&, const BookedStep&) = default;
};

// The step log behind its lock. A poisoned lock (its holder failed inside) silences the
// log for the rest of the attempt.
class SharedStepLog {
 public:
  // Opens `first` without writing its start line (the attempt writes it).
  explicit SharedStepLog(std::string_view first, std::function<Clock::time_point()> now = &Clock::now);

  // Closes the open step with `outcome` and opens `next`.
  void step_to(std::string_view next, std::string_view outcome);
  // Makes `name` the open step (closing another one with "ok") and books `code` for it.
  void step_fail_at(std::string_view name, std::string_view code);
  // Writes the end line of the open step with `outcome` and reads the booked step and code;
  // with a poisoned lock nothing is written and the result is "folders" with no code.
  BookedStep close(std::string_view outcome);
  void poison();

 private:
  std::mutex lock_;
  bool poisoned_ = false;
  StepLog log_;
  std::function<Clock::time_point()> now_;
};

// Whole milliseconds of a duration, truncated; 0 for a negative one.
std::uint64_t duration_ms(Clock::duration elapsed);

// Free forms of the two operations, as the sequence calls them.
inline void step_to(SharedStepLog& log, std::string_view next, std::string_view outcome) {
  log.step_to(next, outcome);
}
inline void step_fail_at(SharedStepLog& log, std::string_view name, std::string_view code) {
  log.step_fail_at(name, code);
}

}  // namespace ruvo::launch
