/*
 * Runs work on a pool of threads that share one queue, one mutex and one condition. spawn queues
 * an item and adds a thread when the idle ones are already spoken for; worker takes items from the
 * front and runs them unlocked. Threads stay until the destructor, which lets the queue drain
 * before it stops them.
 */
#include "commands/runtime.h"

#include <fmt/format.h>

#include <system_error>

#include "util/util.h"

namespace ruvo::commands {

Runtime::~Runtime() {
  {
    std::unique_lock hold(mutex_);
    // Queued work still runs: a task waiting for its job must get an answer.
    wake_.wait(hold, [&] { return queue_.empty() && idle_ == threads_.size(); });
    stopping_ = true;
  }
  wake_.notify_all();
  threads_.clear();  // joins
}

bool Runtime::spawn(std::function<void()> work) {
  std::lock_guard hold(mutex_);
  if (stopping_) return false;
  // A woken thread counts as idle until it holds the lock again, so queued items are weighed
  // against it: with one idle and one queued, 1 <= 1 starts another thread.
  if (idle_ <= queue_.size()) {
    try {
      threads_.emplace_back([this] { worker(); });
    } catch (const std::system_error&) {
      if (idle_ == 0) return false;
    }
  }
  queue_.push_back(std::move(work));
  wake_.notify_one();
  return true;
}

void Runtime::worker() {
  std::unique_lock hold(mutex_);
  while (true) {
    ++idle_;
    wake_.notify_all();  // the destructor waits for every thread to be idle
    wake_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    hold.unlock();
    // An exception leaving work would end the process, so the work must catch its own.
    work();
    // Drops the captures before locking again: a destructor among them that called the runtime
    // would otherwise block on this mutex.
    work = nullptr;
    hold.lock();
  }
}

std::uint64_t Runtime::next_id() {
  std::lock_guard hold(mutex_);
  return ++last_id_;
}

std::size_t Runtime::thread_count() {
  std::lock_guard hold(mutex_);
  return threads_.size();
}

Runtime& Runtime::process() {
  static Runtime* runtime = new Runtime;
  return *runtime;
}

std::string panicked_text(std::uint64_t id, std::string_view message) {
  return fmt::format("task {} panicked with message {}", id, util::debug_quoted(message));
}
std::string panicked_text(std::uint64_t id) { return fmt::format("task {} panicked", id); }
std::string cancelled_text(std::uint64_t id) { return fmt::format("task {} was cancelled", id); }

}  // namespace ruvo::commands
