/*
 * Keeps the booked faults and interned texts of test builds behind one mutex; a new booking for a
 * job replaces its old one, and take removes what it returns.
 */
#include "launch/job_faults.h"

#ifdef RUVO_TEST_HOOKS
#include <deque>
#include <map>
#include <mutex>

namespace ruvo::launch::faults {

namespace {

std::mutex g_lock;
std::map<std::string, JobFault, std::less<>> g_booked;
std::deque<std::string> g_interned;

}  // namespace

void book(std::string_view job, JobFault fault) {
  std::lock_guard hold(g_lock);
  g_booked.insert_or_assign(std::string(job), std::move(fault));
}

void clear() {
  std::lock_guard hold(g_lock);
  g_booked.clear();
}

std::optional<JobFault> take(std::string_view job) {
  std::lock_guard hold(g_lock);
  auto it = g_booked.find(job);
  if (it == g_booked.end()) return std::nullopt;
  JobFault fault = std::move(it->second);
  g_booked.erase(it);
  return fault;
}

std::string_view intern(std::string_view text) {
  std::lock_guard hold(g_lock);
  for (const auto& s : g_interned)
    if (s == text) return s;
  // A deque does not move its elements when it grows at the end, so views handed out earlier stay
  // valid.
  return g_interned.emplace_back(text);
}

}  // namespace ruvo::launch::faults
#endif
