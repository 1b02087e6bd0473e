// The frame of a command task: failed jobs, the poisoned work lock, heavy jobs one at a
// time beside light ones, and the error mapping for the player.
#include "commands/frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "command_world.h"
#include "commands/dispatcher.h"
#include "fault/fault.h"
#include "recorder.h"

namespace ruvo::commands {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::err;
using test::ok;
using test::Recorder;

constexpr Param NO_PARAMS[1] = {{"ctx", ParamKind::ctx}};

class FrameTest : public test::CommandWorldTest {
 protected:
  // Starts the task on the runtime as the dispatcher does.
  std::shared_ptr<Recorder> start(std::string_view name, TaskFn fn) {
    auto recorder = std::make_shared<Recorder>();
    const CommandSpec spec{name, NO_PARAMS, fn};
    EXPECT_TRUE(runtime.spawn([this, spec, recorder] {
      run_task(spec, Call{std::string(spec.name), nlohmann::json::object(), recorder, nullptr}, ctx, runtime);
    }));
    return recorder;
  }
};

// A heavy job: holds the work lock for its whole run.
template <class F>
std::expected<std::string, std::string> heavy(Task& task, F body) {
  return task.blocking([lock = task.ctx().work_lock, body]() -> std::expected<std::string, std::string> {
    auto held = lock->lock();
    if (!held) return std::unexpected(held.error());
    return body();
  });
}

void throwing_heavy_task(Task& task) {
  task.finish(heavy(task, []() -> std::expected<std::string, std::string> {
                throw std::runtime_error("index out of range: \"len\" is 3\n");
              }),
              [](const std::string& s) { return nlohmann::json(s).dump(); });
}
void sound_heavy_task(Task& task) {
  task.finish(heavy(task, []() -> std::expected<std::string, std::string> { return "done"; }),
              [](const std::string& s) { return nlohmann::json(s).dump(); });
}

TEST_F(FrameTest, AThrowingJobAnswersTheMappedTextAndPoisonsTheWorkLock) {
  Answer first = start("check_update", &throwing_heavy_task)->wait();
  const std::string log = log_text();
  std::smatch m;
  const std::regex line(R"(\[ui-error\] (task (\d+) panicked with message "index out of range: \\"len\\" is 3\\n"))");
  ASSERT_TRUE(std::regex_search(log, m, line)) << log;
  EXPECT_EQ(first, err(fault::user_message(m[1].str())));
  EXPECT_NE(first.text, m[1].str());  // the player never sees the raw text
  EXPECT_TRUE(ctx.work_lock->poisoned());

  // The next heavy job finds the lock poisoned and says so, mapped like any error.
  Answer second = start("apply_update", &sound_heavy_task)->wait();
  EXPECT_EQ(second, err(fault::user_message(POISONED_LOCK)));
  EXPECT_NE(log_text().find("[ui-error] poisoned lock: another task failed inside"), std::string::npos);
  // Slots that the job never touched stay sound.
  EXPECT_FALSE(ctx.plan.poisoned());
  EXPECT_TRUE(ctx.plan.set(install::InstallPlan{}));
}

void throwing_task(Task&) { throw 42; }

TEST_F(FrameTest, ATaskThatThrowsIsAnsweredAsPanicked) {
  Answer answer = start("get_state", &throwing_task)->wait();
  std::smatch m;
  const std::string log = log_text();
  ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(\[ui-error\] (task \d+ panicked)\n)"))) << log;
  EXPECT_EQ(answer, err(fault::user_message(m[1].str())));
  EXPECT_FALSE(ctx.work_lock->poisoned());
}

void korean_error_task(Task& task) {
  task.finish(task.blocking([]() -> std::expected<void, std::string> {
    return std::unexpected(std::string("GTA 폴더를 먼저 고르세요."));
  }));
}
void system_error_task(Task& task) {
  task.finish(task.blocking([]() -> std::expected<void, std::string> {
    return std::unexpected(std::string("Access is denied. (os error 5)"));
  }));
}
void cancelled_task(Task& task) { task.fail("cancelled"); }

TEST_F(FrameTest, ErrorsAreMappedForThePlayerAndTheRawTextLoggedOnlyWhenItChanged) {
  EXPECT_EQ(start("a", &korean_error_task)->wait(), err("GTA 폴더를 먼저 고르세요."));
  EXPECT_EQ(start("b", &cancelled_task)->wait(), err("cancelled"));
  EXPECT_EQ(log_text().find("[ui-error]"), std::string::npos);
  Answer mapped = start("c", &system_error_task)->wait();
  EXPECT_EQ(mapped, err(fault::user_message("Access is denied. (os error 5)")));
  EXPECT_EQ(mapped.text.find("os error"), std::string::npos);
  EXPECT_NE(log_text().find("[ui-error] Access is denied. (os error 5)\n"), std::string::npos);
}

TEST_F(FrameTest, AnswersAreGivenOnce) {
  auto recorder = std::make_shared<Recorder>();
  Task task(Call{"x", {}, recorder, nullptr}, ctx, runtime, 1, {});
  task.resolve_null();
  task.fail("late");
  task.resolve(nlohmann::ordered_json{{"b", 1}, {"a", 2}});
  EXPECT_EQ(recorder->count(), 1u);
  EXPECT_EQ(recorder->wait(), ok("null"));
  auto second = std::make_shared<Recorder>();
  Task other(Call{"y", {}, second, nullptr}, ctx, runtime, 2, {});
  other.resolve(nlohmann::ordered_json{{"b", 1}, {"a", nullptr}});
  EXPECT_EQ(second->wait(), ok(R"({"b":1,"a":null})"));  // compact, keys in order
}

// Heavy jobs wait for each other on the work lock; light jobs run while one holds it.
struct Overlap {
  std::mutex mutex;
  std::condition_variable changed;
  int active = 0;       // heavy jobs inside the lock
  int most = 0;         // the most ever inside at once
  int light_done = 0;   // light jobs finished
  int light_beside = 0; // light jobs that ran while a heavy job held the lock
  int heavy_done = 0;
};
Overlap* OVERLAP = nullptr;

void overlap_heavy_task(Task& task) {
  task.finish(heavy(task, []() -> std::expected<std::string, std::string> {
                Overlap& o = *OVERLAP;
                std::unique_lock hold(o.mutex);
                int n = ++o.active;
                o.most = std::max(o.most, n);
                o.changed.notify_all();
                // Stay inside until one more light job has finished beside this one.
                int wanted = o.heavy_done + 1;
                bool beside = o.changed.wait_for(hold, 20s, [&] { return o.light_done >= wanted; });
                --o.active;
                ++o.heavy_done;
                o.changed.notify_all();
                if (!beside) return std::unexpected(std::string("no light job ran beside the heavy one"));
                return "heavy";
              }),
              [](const std::string& s) { return nlohmann::json(s).dump(); });
}

void overlap_light_task(Task& task) {
  task.finish(task.blocking([]() -> std::expected<std::string, std::string> {
                Overlap& o = *OVERLAP;
                std::unique_lock hold(o.mutex);
                if (!o.changed.wait_for(hold, 20s, [&] { return o.active > 0; }))
                  return std::unexpected(std::string("no heavy job held the lock"));
                ++o.light_beside;
                ++o.light_done;
                o.changed.notify_all();
                return "light";
              }),
              [](const std::string& s) { return nlohmann::json(s).dump(); });
}

TEST_F(FrameTest, HeavyJobsNeverOverlapWhileLightJobsRunBesideThem) {
  Overlap overlap;
  OVERLAP = &overlap;
  constexpr int N = 4;
  std::vector<std::shared_ptr<Recorder>> heavy_answers, light_answers;
  for (int i = 0; i < N; ++i) heavy_answers.push_back(start("check_game_files", &overlap_heavy_task));
  for (int i = 0; i < N; ++i) light_answers.push_back(start("get_state", &overlap_light_task));
  for (auto& r : heavy_answers) EXPECT_EQ(r->wait(60s), ok("\"heavy\""));
  for (auto& r : light_answers) EXPECT_EQ(r->wait(60s), ok("\"light\""));
  EXPECT_EQ(overlap.most, 1);
  EXPECT_EQ(overlap.light_beside, N);
  EXPECT_FALSE(ctx.work_lock->poisoned());
  OVERLAP = nullptr;
}

using IntOrText = std::expected<int, std::string>;

TEST(Runtime, FailedJobTextsAndGrowth) {
  EXPECT_EQ(panicked_text(7, "a \"b\"\\\n\t\x01 é"), "task 7 panicked with message \"a \\\"b\\\"\\\\\\n\\t\\u{1} é\"");
  EXPECT_EQ(panicked_text(7), "task 7 panicked");
  EXPECT_EQ(cancelled_text(9), "task 9 was cancelled");

  Runtime runtime;
  // A job's own error passes; a value passes; a throw becomes the panicked text.
  EXPECT_EQ(run_blocking(runtime, [] { return 5; }), IntOrText(5));
  EXPECT_EQ(run_blocking(runtime, []() -> std::expected<int, std::string> { return std::unexpected("no"); }),
            IntOrText(std::unexpected("no")));
  auto thrown = run_blocking(runtime, []() -> int { throw std::logic_error("x"); });
  ASSERT_FALSE(thrown);
  EXPECT_TRUE(std::regex_match(thrown.error(), std::regex(R"(task \d+ panicked with message "x")"))) << thrown.error();

  // Jobs that wait for each other all run: the pool grows instead of queueing them.
  std::mutex mutex;
  std::condition_variable arrived_cv;
  int arrived = 0;
  std::vector<std::thread> callers;
  std::atomic<int> finished{0};
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&] {
      auto r = run_blocking(runtime, [&] {
        std::unique_lock hold(mutex);
        ++arrived;
        arrived_cv.notify_all();
        return arrived_cv.wait_for(hold, 20s, [&] { return arrived >= 8; });
      });
      if (r && *r) ++finished;
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(finished.load(), 8);
  EXPECT_GE(runtime.thread_count(), 8u);
}

TEST(CtxTest, StartsEmptyWithEveryHandleShared) {
  Ctx ctx;
  EXPECT_EQ(ctx.plan.get().value(), std::nullopt);
  EXPECT_EQ(ctx.manifest.get().value(), std::nullopt);
  EXPECT_EQ(ctx.plan_version.get().value(), std::nullopt);
  EXPECT_EQ(ctx.links.get().value(), news::Links{});
  EXPECT_TRUE(ctx.crash_seen.get()->empty());
  EXPECT_TRUE(ctx.crash_answered.get()->empty());
  EXPECT_EQ(ctx.launch_warning.get().value(), std::nullopt);
  EXPECT_TRUE(ctx.check_cache->get()->empty());
  EXPECT_FALSE(ctx.stop->load());
  EXPECT_EQ(ctx.wait_ms->load(), 0u);
  EXPECT_EQ(*ctx.client_probe->get(), SystemReport{});
  EXPECT_FALSE(ctx.client_probe_started.load());
  // A clone handed to a job or thread is the same flag, not a copy.
  std::shared_ptr<std::atomic<bool>> stop = ctx.stop;
  stop->store(true);
  EXPECT_TRUE(ctx.stop->load());
}

TEST(SlotTest, PoisonedOnlyByAFailureInsideAndRemembered) {
  Slot<int> slot(1);
  EXPECT_EQ(slot.replace(2), IntOrText(1));
  EXPECT_EQ(slot.with([](int& v) { return v * 10; }), IntOrText(20));
  EXPECT_THROW(slot.with([](int&) -> int { throw std::runtime_error("inside"); }), std::runtime_error);
  EXPECT_TRUE(slot.poisoned());
  EXPECT_EQ(slot.get(), IntOrText(std::unexpected(std::string(POISONED_LOCK))));
  EXPECT_FALSE(slot.set(3));
  // Holders that go on all the same still see the value; the poison stays.
  EXPECT_EQ(*slot.lock_even_if_poisoned(), 2);
  EXPECT_TRUE(slot.poisoned());

  // An exception that was already in flight when the lock was taken does not poison it.
  Slot<int> other(0);
  try {
    struct Cleanup {
      Slot<int>* s;
      ~Cleanup() { (void)s->set(5); }
    } cleanup{&other};
    throw std::runtime_error("outside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(other.poisoned());
  EXPECT_EQ(other.get(), IntOrText(5));
}

}  // namespace
}  // namespace ruvo::commands
