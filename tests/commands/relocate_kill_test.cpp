// A launcher killed while it moves the GTA folder: a child moving the folder through the
// command's own job is killed at each of its file operations in turn (the stand-in file
// layer's RUVO_FS_KILL_AT), then the next start's sweep runs, and the settings must name a
// folder that holds the whole game, with no work folder or record of the move left over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "commands/helpers.h"
#include "commands/main_jobs.h"
#include "commands/repair.h"
#include "os/fs.h"
#include "support/piped_child.h"
#include "support/standin.h"
#include "support/world_fixture.h"

namespace ruvo::test {
namespace {

namespace fs = os::fs;

// No move of this small folder takes this many file operations.
constexpr int MAX_OPERATIONS = 400;
constexpr std::string_view KILL_TARGET = R"(C:\Games\GTA San Andreas)";
constexpr std::string_view APPDATA = R"(C:\Users\p\AppData\Roaming)";

const std::map<std::string, std::string> TREE = {
    {"gta_sa.exe", "MZ stand-in"},
    {R"(data\handling.cfg)", std::string(70'000, 'h')},
    {R"(models\gta3.img)", std::string(300'000, 'm')},
    {R"(RUVO\installed.json)", "{}"},
};

// Every file with its bytes, relative; the write probe of the folder check, which a kill
// can leave behind, is not the game's.
std::map<std::string, std::string> snapshot(const TempWorld& world, std::string_view root) {
  std::map<std::string, std::string> out;
  std::vector<std::string> stack{""};
  while (!stack.empty()) {
    const std::string folder = stack.back();
    stack.pop_back();
    auto entries = fs::read_dir(folder.empty() ? std::string(root) : fs::join(root, folder));
    if (!entries) return {};
    for (const auto& e : *entries) {
      const std::string rel = folder.empty() ? e.name : folder + "\\" + e.name;
      if (e.metadata.is_dir) {
        stack.push_back(rel);
      } else if (rel != R"(RUVO\.write-probe)") {
        out[rel] = world.read_file(fs::join(root, rel));
      }
    }
  }
  return out;
}

struct Case {
  std::string what;
  std::string drives;
  std::string source;
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }
};

class RelocateKill : public ::testing::TestWithParam<Case> {};

TEST_P(RelocateKill, KilledAtEveryFileOperationTheNextStartNamesAFolderHoldingTheGame) {
  const Case& c = GetParam();
  int kills = 0;
  int finished = 0;  // kills after which the start saved the moved folder
  for (int kill_at = 1;; ++kill_at) {
    ASSERT_LT(kill_at, MAX_OPERATIONS) << "the move never ends";
    SCOPED_TRACE("killed at file operation " + std::to_string(kill_at));
    TempWorld world(c.drives);
    world.set_env("APPDATA", std::string(APPDATA));
    for (const auto& [rel, bytes] : TREE) world.write_file(fs::join(c.source, rel), bytes);
    commands::Saved saved;
    saved.gta_dir = c.source;
    ASSERT_TRUE(commands::save_state(saved));

    PipedChild child({program_path("relocate_child"), c.source},
                     {"RUVO_FS_KILL_AT=" + std::to_string(kill_at)});
    const int status = child.wait_status();
    if (WIFEXITED(status)) {
      // The move had fewer operations than that: every one of them has been a kill point.
      ASSERT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(commands::load_state().gta_dir, std::string(KILL_TARGET));
      EXPECT_EQ(snapshot(world, KILL_TARGET), TREE);
      EXPECT_FALSE(fs::exists(*commands::move_record_path()));
      EXPECT_GT(kills, 20);
      EXPECT_GT(finished, 0);
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ++kills;
    const bool named_old = commands::load_state().gta_dir == c.source;

    // The next start.
    commands::remove_leftover_temp_files();
    commands::finish_interrupted_move();

    const auto gta = commands::gta_dir(commands::load_state());
    ASSERT_TRUE(gta.has_value()) << "the settings name no folder holding gta_sa.exe";
    EXPECT_EQ(snapshot(world, *gta), TREE) << *gta;
    if (named_old && *gta == KILL_TARGET) ++finished;
    EXPECT_FALSE(fs::exists(std::string(KILL_TARGET) + ".part"));
    EXPECT_FALSE(fs::exists(*commands::move_record_path()));
    EXPECT_EQ(commands::leftover_temp_files(), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Moves, RelocateKill,
                         ::testing::Values(Case{"SameDrive", "c", R"(C:\Users\p\Documents\GTA)"},
                                           Case{"AcrossDrives", "cd", R"(D:\Games\GTA)"}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.what;
                         });

}  // namespace
}  // namespace ruvo::test
