// The files the launcher rewrites whole stay whole when it dies: a child rewriting one of
// them through the real writer is killed at each of its file operations in turn (the
// stand-in file layer's RUVO_FS_KILL_AT makes it die at its N-th), and the file must then
// hold the generation before or the one being written, never a mix or a cut; the next start
// after a kill finds every temporary copy the kill left, and either removing it leaves the
// file as it was or the next rewrite goes over it; a run to the end leaves no temporary file
// behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/main_jobs.h"
#include "support/kill_points.h"
#include "support/piped_child.h"
#include "support/standin.h"
#include "support/world_fixture.h"
#include "tests/support/published_files.h"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// No rewrite of one file takes this many file operations.
constexpr int MAX_OPERATIONS = 200;

class KillRewriteTest : public WorldTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    world.set_env("APPDATA", published::APPDATA);
    set_facts(world, {{"known_folders", {{"desktop", published::DESKTOP}}}});
    stdfs::create_directories(world.native(published::DESKTOP));
    // The saved GTA folder counts only with its game in it.
    world.write_file(std::string(published::GTA) + R"(\gta_sa.exe)", "MZ");
    // The client's own members of patches.json, large enough to take a while to write.
    world.write_file(published::PATCHES,
                     R"({"version":1,"patches":{"other":{"enabled":true}},"padding":")" +
                         std::string(200'000, 'p') + R"("})");
  }

  int run(std::uint64_t g, const std::string& which) {
    PipedChild child({program_path("rewrite_child"), std::to_string(g), which});
    return child.wait_exit();
  }

  std::string native(const char* windows_path) const { return world.native(windows_path); }

  // The archive's one entry as an independent reader sees it; none when it cannot read it.
  std::optional<std::string> archive_entry() const {
    std::string command =
        "unzip -p '" + native(published::ARCHIVE) + "' " + published::ARCHIVE_ENTRY;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
      out.append(chunk, got);
    return ::pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
  }

  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = stdfs::recursive_directory_iterator(world.root(), ec);
         it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == ".tmp") found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // Which of the two generations the file holds whole; none when it holds neither.
  std::optional<std::uint64_t> held(const std::string& which, std::uint64_t old_g,
                                    std::uint64_t new_g) const {
    const auto pick = [&](auto&& holds) -> std::optional<std::uint64_t> {
      if (holds(new_g)) return new_g;
      if (holds(old_g)) return old_g;
      return std::nullopt;
    };
    if (which == "state") {
      const auto state = commands::saved_from_json(world.read_file(published::STATE));
      return pick([&](std::uint64_t g) { return state && *state == published::saved_of(g); });
    }
    if (which == "installed") {
      const auto installed = install::installed_from_json(world.read_file(published::INSTALLED));
      return pick(
          [&](std::uint64_t g) { return installed && *installed == published::installed_of(g); });
    }
    if (which == "patches") {
      const std::string patches = world.read_file(published::PATCHES);
      return pick([&](std::uint64_t g) {
        return patches == (published::hd_textures_of(g) ? patches_on_ : patches_off_);
      });
    }
    const auto entry = archive_entry();
    return pick([&](std::uint64_t g) { return entry && *entry == published::log_of(g); });
  }

  std::string patches_off_;
  std::string patches_on_;
};

// One test per file, so that CTest runs the four sweeps side by side.
TEST_P(KillRewriteTest, KilledAtEveryFileOperationEachFileIsOldOrNewAndTheNextRunCleansUp) {
  const std::string& which = GetParam();
  // Generations 0 and 1 of every file; patches.json in both of its forms.
  ASSERT_EQ(run(0, "all"), 0);
  patches_off_ = world.read_file(published::PATCHES);
  ASSERT_EQ(run(1, "all"), 0);
  patches_on_ = world.read_file(published::PATCHES);
  ASSERT_NE(patches_off_, patches_on_);
  ASSERT_NE(patches_on_.find(std::string(200'000, 'p')), std::string::npos)
      << "the client's members were dropped";

  std::uint64_t now = 1;  // the generation the file holds
  int kills = 0;
  int kills_with_leftovers = 0;
  const auto end = sweep_kill_points(
      KillPoints{.limit = MAX_OPERATIONS},
      [&](int kill_at) {
        PipedChild child({program_path("rewrite_child"), std::to_string(now + 1), which}, {kill_at_env(kill_at)});
        return child.wait_status();
      },
      [&](int kill_at) {
        ++kills;
        const auto after_kill = held(which, now, now + 1);
        ASSERT_TRUE(after_kill.has_value()) << "neither generation " << now << " nor " << now + 1 << " is whole";
        now = *after_kill;
        const std::vector<std::string> left = leftovers();
        if (left.empty()) return;
        // The next start finds exactly what the kill left.
        std::vector<std::string> found;
        for (const std::string& path : commands::leftover_temp_files()) found.push_back(world.native(path));
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, left);
        // By turns the start removes it, leaving the file as it was, or it stays and the next
        // rewrite goes over it.
        if (++kills_with_leftovers % 2 == 1) {
          commands::remove_leftover_temp_files();
        } else {
          ASSERT_EQ(run(now + 1, which), 0);
          ++now;
        }
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "after the kill at file operation " << kill_at;
        EXPECT_EQ(held(which, now, now), now);
      });
  ASSERT_TRUE(end.has_value());
  // The run had fewer operations than that: every one of them has been a kill point.
  EXPECT_EQ(held(which, now + 1, now + 1), now + 1);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_GT(kills, 2);
  // Kills came between a temporary file's creation and its rename, enough for both turns.
  EXPECT_GE(kills_with_leftovers, 2);
}

INSTANTIATE_TEST_SUITE_P(Files, KillRewriteTest, ::testing::Values("state", "installed", "patches", "archive"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace ruvo::test
