// A value behind its own lock that remembers when a holder failed inside it: once an
// exception has unwound through a holder, the slot stays poisoned for the rest of the run.
#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ruvo::commands {

inline constexpr std::string_view POISONED_LOCK = "poisoned lock: another task failed inside";

template <class T>
class Slot {
 public:
  // Holds the lock; poisons the slot when it is dropped while an exception unwinds.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : slot_(std::exchange(other.slot_, nullptr)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (slot_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) slot_->poisoned_ = true;
      slot_->mutex_.unlock();
    }
    T& operator*() const { return slot_->value_; }
    T* operator->() const { return &slot_->value_; }

   private:
    friend class Slot;
    explicit Guard(Slot* slot) : slot_(slot), exceptions_(std::uncaught_exceptions()) {}
    Slot* slot_;
    int exceptions_;
  };

  Slot() = default;
  explicit Slot(T value) : value_(std::move(value)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // Waits for the lock; a poisoned slot gives POISONED_LOCK and is left unlocked.
  std::expected<Guard, std::string> lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      return std::unexpected(std::string(POISONED_LOCK));
    }
    return Guard(this);
  }
  // For holders that go on as if the lock were sound; the poison stays.
  Guard lock_even_if_poisoned() {
    mutex_.lock();
    return Guard(this);
  }
  bool poisoned() {
    std::lock_guard hold(mutex_);
    return poisoned_;
  }

  std::expected<T, std::string> get() {
    auto guard = lock();
    if (!guard) return std::unexpected(guard.error());
    return **guard;
  }
  std::expected<void, std::string> set(T value) {
    auto guard = lock();
    if (!guard) return std::unexpected(guard.error());
    **guard = std::move(value);
    return {};
  }
  // Stores `value` and gives what the slot held.
  std::expected<T, std::string> replace(T value) {
    auto guard = lock();
    if (!guard) return std::unexpected(guard.error());
    return std::exchange(**guard, std::move(value));
  }
  // Runs fn(T&) under the lock and gives its result.
  template <class F>
  auto with(F&& fn) -> std::expected<std::invoke_result_t<F, T&>, std::string> {
    auto guard = lock();
    if (!guard) return std::unexpected(guard.error());
    if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
      std::forward<F>(fn)(**guard);
      return {};
    } else {
      return std::forward<F>(fn)(**guard);
    }
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  T value_{};
};

// A lock that guards no data: heavy jobs hold it for their whole run.
using WorkLock = Slot<std::monostate>;

}  // namespace ruvo::commands
