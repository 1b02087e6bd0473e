// The bounded pool of the checks: one shared cursor over the list, so indexes are taken in
// order and a stop at index i skips only what comes after it.
#include "hash/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "hash/hash.h"

namespace ruvo::hash {

unsigned default_threads() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return std::clamp(hardware, 1u, MAX_THREADS);
}

void for_each_index(std::size_t count, unsigned threads,
                    const std::function<bool(std::size_t)>& work) {
  const std::size_t wanted = std::clamp(threads, 1u, MAX_THREADS);
  const std::size_t helpers = std::min(wanted, count) > 0 ? std::min(wanted, count) - 1 : 0;
  if (helpers == 0) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!work(i)) break;
    }
    return;
  }

  std::atomic<std::size_t> next{0};
  // The lowest index whose work asked to stop; nothing after it is taken.
  std::atomic<std::size_t> stop{std::numeric_limits<std::size_t>::max()};
  std::atomic<std::uint64_t> helper_bytes{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;

  const auto run = [&] {
    try {
      for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= count || i > stop.load()) return;
        if (!work(i)) {
          std::size_t seen = stop.load();
          while (i < seen && !stop.compare_exchange_weak(seen, i)) {
          }
        }
      }
    } catch (...) {
      stop.store(0);
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };

  {
    std::vector<std::jthread> pool;
    pool.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) {
      try {
        pool.emplace_back([&] {
          const std::uint64_t before = hashed_bytes();
          run();
          helper_bytes += hashed_bytes() - before;
        });
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the ones running share the list
      }
    }
    run();
  }
  add_hashed_bytes(helper_bytes.load());
  if (failure) std::rethrow_exception(failure);
}

}  // namespace ruvo::hash
