// A launcher killed while it moves the GTA folder: a child moving the folder through the
// command's own job is killed at each of its file operations in turn (the stand-in file
// layer's RUVO_FS_KILL_AT), then the next start's sweep runs, and the settings must name a
// folder that holds the whole game, with no work folder or record of the move left over.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "commands/helpers.h"
#include "commands/main_jobs.h"
#include "commands/repair.h"
#include "os/fs.h"
#include "support/kill_points.h"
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

// Each sweep is split into this many tests, each taking every SHARES-th kill point, so that
// CTest runs them side by side; each share runs the move to its end and still lands in the
// few operations between the move and its save.
constexpr int SHARES = 4;

class RelocateKill : public ::testing::TestWithParam<std::tuple<Case, int>> {};

TEST_P(RelocateKill, KilledAtEveryFileOperationTheNextStartNamesAFolderHoldingTheGame) {
  const auto& [c, share] = GetParam();
  std::optional<TempWorld> world;
  int finished = 0;  // kills after which the start saved the moved folder
  const auto end = sweep_kill_points(
      KillPoints{.first = share, .step = SHARES, .limit = MAX_OPERATIONS},
      [&](int kill_at) {
        world.reset();
        world.emplace(c.drives);
        world->set_env("APPDATA", std::string(APPDATA));
        for (const auto& [rel, bytes] : TREE) world->write_file(fs::join(c.source, rel), bytes);
        commands::Saved saved;
        saved.gta_dir = c.source;
        EXPECT_TRUE(commands::save_state(saved));
        PipedChild child({program_path("relocate_child"), c.source}, {kill_at_env(kill_at)});
        return child.wait_status();
      },
      [&](int) {
        const bool named_old = commands::load_state().gta_dir == c.source;

        // The next start.
        commands::remove_leftover_temp_files();
        commands::finish_interrupted_move();

        const auto gta = commands::gta_dir(commands::load_state());
        ASSERT_TRUE(gta.has_value()) << "the settings name no folder holding gta_sa.exe";
        EXPECT_EQ(snapshot(*world, *gta), TREE) << *gta;
        if (named_old && *gta == KILL_TARGET) ++finished;
        EXPECT_FALSE(fs::exists(std::string(KILL_TARGET) + ".part"));
        EXPECT_FALSE(fs::exists(*commands::move_record_path()));
        EXPECT_EQ(commands::leftover_temp_files(), std::vector<std::string>{});
      });
  ASSERT_TRUE(end.has_value());
  // The move ran to its end at that kill point: the folder moved and saved, nothing left.
  EXPECT_EQ(commands::load_state().gta_dir, std::string(KILL_TARGET));
  EXPECT_EQ(snapshot(*world, KILL_TARGET), TREE);
  EXPECT_FALSE(fs::exists(*commands::move_record_path()));
  // Enough kill points for the sweep to mean something, and some between the move and its
  // save, where the next start has to finish it.
  EXPECT_GT(*end, 20);
  EXPECT_GT(finished, 0);
}

INSTANTIATE_TEST_SUITE_P(Moves, RelocateKill,
                         ::testing::Combine(::testing::Values(Case{"SameDrive", "c", R"(C:\Users\p\Documents\GTA)"},
                                                              Case{"AcrossDrives", "cd", R"(D:\Games\GTA)"}),
                                            ::testing::Range(1, SHARES + 1)),
                         [](const ::testing::TestParamInfo<std::tuple<Case, int>>& info) {
                           return std::get<0>(info.param).what + "_" + std::to_string(std::get<1>(info.param)) + "of" +
                                  std::to_string(SHARES);
                         });

}  // namespace
}  // namespace ruvo::test
