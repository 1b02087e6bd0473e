// The command runtime on Win32: ending a runtime ends its threads, round after round. Built
// into the install test's program, which drives the command layer anyway (one wine start).
#include "commands/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(WinRuntime, EndingARuntimeEndsItsThreads) {
  for (int round = 0; round < 100; ++round) {
    auto runtime = std::make_unique<ruvo::commands::Runtime>();
    // Four tasks that meet make four threads, all idle again once they return. (A plain
    // condition: the library's latch waits as the runtime's stop-token wait did.)
    std::mutex lock;
    std::condition_variable changed;
    int arrived = 0;
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(runtime->spawn([&] {
        std::unique_lock hold(lock);
        ++arrived;
        changed.notify_all();
        changed.wait(hold, [&] { return arrived == 4; });
      }));
    }
    {
      std::unique_lock hold(lock);
      changed.wait(hold, [&] { return arrived == 4; });
    }
    std::promise<void> ended;
    std::future<void> end = ended.get_future();
    std::thread ender([&] {
      runtime.reset();
      ended.set_value();
    });
    if (end.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "round " << round << ": the runtime's end still waits for its threads";
      std::fflush(stdout);
      std::_Exit(1);  // the hung threads cannot be ended otherwise
    }
    ender.join();
  }
}

}  // namespace
