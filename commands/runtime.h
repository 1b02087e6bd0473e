// The task runtime of the commands: one growable pool of threads that runs command tasks
// and their blocking jobs. A task that waits for its job occupies its own pool thread,
// never the window's thread; the pool grows whenever no thread is idle, so a waiting
// task can never starve the job it waits for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

namespace ruvo::commands {

class Runtime {
 public:
  Runtime() = default;
  // Waits for queued and running work, then ends every thread.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues `work`; a new thread starts when none is idle. False when the runtime is
  // stopping or the system refused a new thread while none was idle.
  bool spawn(std::function<void()> work);
  // Numbers tasks and jobs for the texts of failed jobs, from 1.
  std::uint64_t next_id();
  // Threads made so far (idle or busy).
  std::size_t thread_count();

  // The process-wide runtime; never destroyed, so unfinished tasks end with the process.
  static Runtime& process();

 private:
  void worker();

  std::mutex mutex_;
  // A plain condition and the stopping flag, not a stop-token wait: GCC 12's library for
  // Windows can lose the wake-up of a stop token's callback, and the end then waits forever.
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::list<std::jthread> threads_;
  std::uint64_t last_id_ = 0;
};

// "task {id} panicked with message {quoted}", "task {id} panicked", "task {id} was cancelled".
std::string panicked_text(std::uint64_t id, std::string_view message);
std::string panicked_text(std::uint64_t id);
std::string cancelled_text(std::uint64_t id);

namespace detail {
template <class R>
struct JobTraits {
  using value = R;
  static constexpr bool expected = false;
};
template <class T>
struct JobTraits<std::expected<T, std::string>> {
  using value = T;
  static constexpr bool expected = true;
};
}  // namespace detail

// Runs `job` as one blocking job on the runtime and waits for it. The job's own error
// text passes through; an exception escaping the job is the job's failure ("panicked"),
// and a job that could not be started is "cancelled".
template <class F, class R = std::invoke_result_t<F&>, class T = typename detail::JobTraits<R>::value>
std::expected<T, std::string> run_blocking(Runtime& runtime, F job) {
  const std::uint64_t id = runtime.next_id();
  auto done = std::make_shared<std::promise<std::expected<T, std::string>>>();
  std::future<std::expected<T, std::string>> result = done->get_future();
  bool started = runtime.spawn([done, id, job = std::move(job)]() mutable {
    try {
      if constexpr (detail::JobTraits<R>::expected) {
        done->set_value(job());
      } else if constexpr (std::is_void_v<R>) {
        job();
        done->set_value({});
      } else {
        done->set_value(job());
      }
    } catch (const std::exception& e) {
      done->set_value(std::unexpected(panicked_text(id, e.what())));
    } catch (...) {
      done->set_value(std::unexpected(panicked_text(id)));
    }
  });
  if (!started) return std::unexpected(cancelled_text(id));
  return result.get();
}

}  // namespace ruvo::commands
