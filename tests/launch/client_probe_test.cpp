// The probe slot under overlapping probe threads, and the watcher's refresh of a report's
// environment part from it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "commands/helpers.h"
#include "launch/report.h"
#include "support/standin.h"

namespace launch = ruvo::launch;
namespace commands = ruvo::commands;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Reads past the poison mark, so a test can still see which record a poisoned slot holds.
std::optional<std::string> stored_build(commands::ProbeSlot& slot) {
  return slot.lock_even_if_poisoned()->os_build;
}

// Throws while the slot's guard is alive, so the guard is destroyed during unwinding, which is
// what marks the slot as poisoned. The exception is caught here and the test goes on.
void poison(commands::ProbeSlot& slot) {
  try {
    auto held = slot.lock();
    throw std::runtime_error("a reader failed inside");
  } catch (const std::runtime_error&) {
  }
}

// Probe bodies that each wait for their own release, so the test decides who finishes first.
class GatedProbes {
 public:
  // The body captures this object, so every probe has to be released and finished before the
  // object goes away.
  GatedProbes() {
    commands::set_client_probe_body([this]() -> std::optional<commands::SystemReport> {
      std::unique_lock hold(lock_);
      // Numbers are given out under the lock in the order the bodies start. Waiting below lets go
      // of the lock, so a later probe can start while this one is held back.
      const int me = started_++;
      changed_.notify_all();
      changed_.wait(hold, [&] { return released_.count(me) > 0; });
      commands::SystemReport record;
      // Throws if the probe has no name, so name() has to come before the start.
      record.os_build = names_.at(me);
      record.exe_kind = "other";
      return record;
    });
  }
  ~GatedProbes() { commands::set_client_probe_body(nullptr); }

  void name(int probe, std::string build) {
    std::lock_guard hold(lock_);
    names_[probe] = std::move(build);
  }
  // Gives up after 30 seconds and returns false, so a probe that does not start fails the test
  // instead of hanging it.
  bool wait_started(int count) {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, 30s, [&] { return started_ >= count; });
  }
  void release(int probe) {
    {
      // The lock ends with this block, so a probe woken by the notification can take it at once.
      std::lock_guard hold(lock_);
      released_.insert(probe);
    }
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int started_ = 0;
  std::set<int> released_;
  std::map<int, std::string> names_;
};

// Each start is followed by wait_started before the next one, which ties number 0 to the first
// thread and 1 to the second. Without that the two could swap and the expected builds with them.
TEST(ProbeSlot, TheLaterFinisherWinsAndAPoisonedSlotKeepsItsRecord) {
  GatedProbes probes;
  probes.name(0, "10.0.1");
  probes.name(1, "10.0.2");
  probes.name(2, "10.0.3");
  commands::Ctx ctx;
  ASSERT_TRUE(commands::start_client_probe(ctx));
  ASSERT_TRUE(probes.wait_started(1));
  ASSERT_TRUE(commands::start_client_probe(ctx));
  ASSERT_TRUE(probes.wait_started(2));

  probes.release(1);
  ASSERT_TRUE(
      ruvo::test::wait_until([&] { return stored_build(*ctx.client_probe) == "10.0.2"; }, 30s));
  probes.release(0);  // started first, finishes last: its record replaces the other whole
  ASSERT_TRUE(
      ruvo::test::wait_until([&] { return stored_build(*ctx.client_probe) == "10.0.1"; }, 30s));
  EXPECT_EQ(ctx.client_probe->get()->exe_kind, "other");

  ASSERT_TRUE(commands::start_client_probe(ctx));
  ASSERT_TRUE(probes.wait_started(3));
  // Poisoned while probe 2 is still held back, so its "10.0.3" meets a poisoned slot and must be
  // dropped. No change of the slot shows that the thread is done, hence the wait on the handle
  // count.
  poison(*ctx.client_probe);
  probes.release(2);
  // The thread holds its own handle to the slot until it has ended.
  ASSERT_TRUE(ruvo::test::wait_until([&] { return ctx.client_probe.use_count() == 1; }, 30s));
  EXPECT_EQ(stored_build(*ctx.client_probe), "10.0.1");
}

// A finished probe replaces the env part whole except for laa_patch and gta_writable, which keep
// the handoff's values; foreign therefore changes from old.asi to new.asi. An empty or a poisoned
// slot leaves env as it was, and keys outside env are not touched.
TEST(ReportBase, RefreshesEnvFromAFinishedProbeKeepingTheHandoffWords) {
  const json handoff_env = {
      {"laa_patch", "already"}, {"gta_writable", false}, {"foreign", {"old.asi"}}};
  commands::SystemReport finished;
  finished.os_build = "10.0.19045";
  finished.exe_kind = "1.0_us";
  finished.gta_writable = true;
  finished.laa_patch = "from the probe";
  finished.foreign = {"new.asi"};
  struct Case {
    const char* name;
    std::optional<commands::SystemReport> record;  // none: the empty record
    bool poisoned;
    json expected_env;
  } cases[] = {
      {"no probe finished", std::nullopt, false, handoff_env},
      {"poisoned slot", finished, true, handoff_env},
      {"finished probe", finished, false,
       [&] {
         json env = finished.to_json_value();
         env["laa_patch"] = "already";
         env["gta_writable"] = false;
         return env;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    commands::ProbeSlot slot;
    // Set before the poisoning, so the poisoned case does hold a full record and shows that it is
    // ignored.
    if (c.record) (void)slot.set(*c.record);
    if (c.poisoned) poison(slot);
    json report = {{"phase", "handoff"}, {"env", handoff_env}};
    launch::report_base(report, slot);
    EXPECT_EQ(report["env"], c.expected_env);
    EXPECT_EQ(report["phase"], "handoff");
  }
  // Without the two words in the old env, the probe's own values stay.
  commands::ProbeSlot slot;
  (void)slot.set(finished);
  // There is no env at all here; report_base has to create it.
  json bare = {{"phase", "final"}};
  launch::report_base(bare, slot);
  EXPECT_EQ(bare["env"], finished.to_json_value());
  EXPECT_EQ(bare["env"]["os_build"], "10.0.19045");
}

}  // namespace
