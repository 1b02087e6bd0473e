// Performance-mode bookkeeping over a real GTA folder and a real settings file.
#include "launch/perf_bookkeeping.h"

#include <gtest/gtest.h>

#include "config/state.h"
#include "hash/hash.h"
#include "launch_fixture.h"
#include "os/fs.h"

namespace launch = ruvo::launch;
namespace commands = ruvo::commands;
using ruvo::test::kGta;

namespace {

// These bytes count as the DXVK build because SetUp publishes their SHA-256 through
// RUVO_TEST_DXVK_SHA256. A d3d9.dll with other content must be treated as somebody else's file.
constexpr std::string_view kDxvk = "DXVK d3d9 build bytes";
constexpr std::string_view kStatePath = R"(C:\Users\p\AppData\Roaming\RUVO Launcher\state.json)";

class PerfBookkeepingTest : public ruvo::test::LaunchWorldTest {
 protected:
  void SetUp() override {
    LaunchWorldTest::SetUp();
    world.set_env("RUVO_TEST_DXVK_SHA256", ruvo::hash::sha256_hex(kDxvk));
  }
  // Faults are set through free functions, not on the world, so they are cleared here even when a
  // test leaves early.
  void TearDown() override { ruvo::os::fs::clear_faults(); }
};

// Each row seeds the folder and the saved streak, books one attempt and checks the state, the file
// and the log. For a DXVK dll with streak 0, a failure gives 1 and keeps the file; with streak 1,
// the next failure deletes the file, sets perf_reverted and returns the streak to 0. Without that
// dll no attempt counts, and an old streak is only reset.
TEST_F(PerfBookkeepingTest, StreakRevertAndSettingsFollowTheTable) {
  enum class Dll { None, Other, Dxvk };
  struct Case {
    const char* name;
    Dll dll;
    std::uint32_t streak;
    bool success;
    bool refuse_delete;
    std::uint32_t new_streak;
    bool reverted;
    bool file_kept;
    // True when the state file must be rewritten. A row whose streak is already 0 and has no DXVK
    // dll expects no write at all.
    bool written;
    const char* line;  // a line the log must hold; nullptr: no performance line at all
  } cases[] = {
      {"no dll, clear streak", Dll::None, 0, false, false, 0, false, false, false, nullptr},
      {"no dll, old streak", Dll::None, 1, false, false, 0, false, false, true, nullptr},
      {"other dll, clear streak", Dll::Other, 0, false, false, 0, false, true, false, nullptr},
      {"other dll, old streak, success", Dll::Other, 1, true, false, 0, false, true, true, nullptr},
      {"dxvk, first failure", Dll::Dxvk, 0, false, false, 1, false, true, true,
       "performance mode attempt: reached_cef_ready=false streak 0 -> 1 revert=false"},
      {"dxvk, second failure", Dll::Dxvk, 1, false, false, 0, true, false, true,
       "performance mode switched off automatically (d3d9.dll removed)"},
      {"dxvk, later failure", Dll::Dxvk, 4, false, false, 0, true, false, true,
       "performance mode attempt: reached_cef_ready=false streak 4 -> 0 revert=true"},
      {"dxvk, success", Dll::Dxvk, 1, true, false, 0, false, true, true,
       "performance mode attempt: reached_cef_ready=true streak 1 -> 0 revert=false"},
      {"dxvk, second failure, delete refused", Dll::Dxvk, 1, false, true, 1, false, true, true,
       "performance mode auto-revert failed, will retry: "},
  };
  const std::string dll = gta("d3d9.dll");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is emptied for each row, since the search for the absence of "performance mode"
    // would otherwise hit lines of earlier rows.
    world.write_file(R"(C:\Users\p\AppData\Roaming\RUVO Launcher\launcher.log)", "");
    (void)ruvo::os::fs::remove_file(dll);
    if (c.dll == Dll::Other) world.write_file(dll, "some other d3d9");
    if (c.dll == Dll::Dxvk) world.write_file(dll, kDxvk);
    commands::Saved saved;
    saved.name = "Kim_Minsu";
    saved.perf_streak = c.streak;
    ASSERT_TRUE(commands::save_state(saved).has_value());
    // A trailing blank no save writes: it shows whether the file was written again.
    const std::string before = world.read_file(kStatePath) + " ";
    world.write_file(kStatePath, before);
    // Armed only after the row's own remove_file above, which it would otherwise hit. A refused
    // delete must leave the streak at 1 and perf_reverted unset, so that the next failure tries
    // the revert again.
    if (c.refuse_delete) ruvo::os::fs::inject_fault(ruvo::os::fs::FaultOp::Remove, dll, 5, 1);

    launch::record_perf_attempt(kGta, c.success);
    ruvo::os::fs::clear_faults();

    const commands::Saved after = commands::load_state();
    EXPECT_EQ(after.perf_streak, c.new_streak);
    EXPECT_EQ(after.perf_reverted, c.reverted);
    // The name must survive: the bookkeeping has to change the loaded state, not save a fresh one.
    EXPECT_EQ(after.name, "Kim_Minsu");
    EXPECT_EQ(ruvo::os::fs::exists(dll), c.file_kept);
    EXPECT_EQ(world.read_file(kStatePath) != before, c.written);
    const std::string log = log_text();
    if (c.line) {
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("performance mode"), std::string::npos) << log;
    }
  }
}

TEST_F(PerfBookkeepingTest, RevertThreadBooksAFailure) {
  world.write_file(gta("d3d9.dll"), kDxvk);
  commands::Saved saved;
  // One failure is already booked, so the single one added by the revert thread reaches the
  // revert.
  saved.perf_streak = 1;
  ASSERT_TRUE(commands::save_state(saved).has_value());
  launch::start_perf_revert(std::string(kGta));
  ASSERT_TRUE(ruvo::test::wait_until([] { return commands::load_state().perf_reverted; },
                                     std::chrono::seconds(30)));
  // Checked without another wait, so the thread must delete the file before it saves
  // perf_reverted.
  EXPECT_FALSE(ruvo::os::fs::exists(gta("d3d9.dll")));
}

}  // namespace
