// The bounded pool of the checks: every index once, in order, the stop after an index, the
// thread bound, exceptions, and the digested bytes counted for the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hash/hash.h"
#include "hash/parallel.h"
#include "support/world_fixture.h"

namespace ruvo {
namespace {

// Runs the pool and records how often each index ran, on which threads, and in what order
// indexes were started.
struct PoolRun {
  std::vector<int> runs;
  std::set<std::thread::id> threads;
  std::vector<std::size_t> started;
};

PoolRun run_pool(std::size_t count, unsigned threads, std::size_t stop_at = SIZE_MAX) {
  PoolRun out;
  out.runs.assign(count, 0);
  std::vector<std::atomic<int>> runs(count);
  std::mutex mutex;
  hash::for_each_index(count, threads, [&](std::size_t i) {
    runs[i]++;
    {
      std::lock_guard lock(mutex);
      out.threads.insert(std::this_thread::get_id());
      out.started.push_back(i);
    }
    return i != stop_at;
  });
  for (std::size_t i = 0; i < count; ++i) out.runs[i] = runs[i].load();
  return out;
}

TEST(ParallelPool, EveryIndexOnceOnBoundedThreads) {
  struct Case {
    std::size_t count;
    unsigned threads;
    std::size_t most_threads;
  };
  for (const Case& c : std::vector<Case>{
           {0, 8, 0}, {1, 8, 1}, {5, 1, 1}, {5, 0, 1}, {300, 3, 3}, {300, 8, 8}, {300, 64, 8}}) {
    SCOPED_TRACE(testing::Message() << c.count << " on " << c.threads);
    const PoolRun run = run_pool(c.count, c.threads);
    EXPECT_EQ(run.runs, std::vector<int>(c.count, 1));
    EXPECT_LE(run.threads.size(), c.most_threads);
  }
}

TEST(ParallelPool, StopRunsEverythingBeforeAndSkipsWhatIsNotTaken) {
  const std::size_t count = 2'000;
  const std::size_t stop = 20;
  const std::string block(1 << 20, 'b');
  for (const unsigned threads : {1u, 4u, 8u}) {
    SCOPED_TRACE(threads);
    std::vector<std::atomic<int>> runs(count);
    hash::for_each_index(count, threads, [&](std::size_t i) {
      runs[i]++;
      // Later work takes a while, so a pool that ignores the stop runs far more of it than
      // the few indexes other threads took before the stop was seen.
      if (i > stop) (void)hash::sha256_hex(block);
      return i != stop;
    });
    for (std::size_t i = 0; i <= stop; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    std::size_t after = 0;
    for (std::size_t i = stop + 1; i < count; ++i) {
      EXPECT_LE(runs[i].load(), 1) << i;
      after += static_cast<std::size_t>(runs[i].load());
    }
    if (threads == 1) {
      EXPECT_EQ(after, 0u);
    } else {
      EXPECT_LT(after, count / 2);
    }
  }
}

TEST(ParallelPool, IndexesAreTakenInListOrder) {
  // With one thread the start order is the list; with several, an index starts only after
  // every smaller index was taken, so no index may start before one that is smaller by
  // more than the thread count.
  for (const unsigned threads : {1u, 8u}) {
    const PoolRun run = run_pool(500, threads);
    ASSERT_EQ(run.started.size(), 500u);
    for (std::size_t k = 0; k < run.started.size(); ++k) {
      const std::size_t i = run.started[k];
      EXPECT_LT(i, k + threads) << "index " << i << " started as number " << k;
    }
  }
}

TEST(ParallelPool, RunsOnSeveralThreadsAtOnce) {
  // Four pieces of work that each wait until all four have started: only a pool that really
  // runs them side by side finishes in time.
  std::mutex mutex;
  std::condition_variable arrived;
  int started = 0;
  std::atomic<int> timed_out{0};
  hash::for_each_index(4, 4, [&](std::size_t) {
    std::unique_lock lock(mutex);
    ++started;
    arrived.notify_all();
    if (!arrived.wait_for(lock, std::chrono::seconds(30), [&] { return started == 4; })) ++timed_out;
    return true;
  });
  EXPECT_EQ(timed_out.load(), 0);
}

TEST(ParallelPool, AnExceptionComesBackToTheCaller) {
  std::atomic<int> ran{0};
  EXPECT_THROW(hash::for_each_index(100, 8,
                                    [&](std::size_t i) {
                                      ++ran;
                                      if (i == 7) throw std::runtime_error("work failed");
                                      return true;
                                    }),
               std::runtime_error);
  EXPECT_GE(ran.load(), 8);
}

TEST(ParallelPool, DefaultIsTheHardwareBoundedToEight) {
  const unsigned hardware = std::thread::hardware_concurrency();
  EXPECT_EQ(hash::default_threads(), std::clamp(hardware, 1u, hash::MAX_THREADS));
}

class ParallelHashTest : public test::WorldTest {};

TEST_F(ParallelHashTest, BytesDigestedOnHelperThreadsCountForTheCaller) {
  std::vector<std::string> paths;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < 40; ++i) {
    const std::string bytes(1'000 + i * 997, static_cast<char>('a' + i % 26));
    paths.push_back("C:\\pool\\f" + std::to_string(i));
    world.write_file(paths.back(), bytes);
    total += bytes.size();
  }
  for (const unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    const std::uint64_t before = hash::hashed_bytes();
    std::vector<std::uint64_t> sizes(paths.size());
    hash::for_each_index(paths.size(), threads, [&](std::size_t i) {
      const auto got = hash::hash_file(paths[i]);
      sizes[i] = got && *got ? (*got)->size : 0;
      return true;
    });
    EXPECT_EQ(hash::hashed_bytes() - before, total);
    std::uint64_t summed = 0;
    for (const auto size : sizes) summed += size;
    EXPECT_EQ(summed, total);
  }
}

}  // namespace
}  // namespace ruvo
