// The stock game-file check through the dispatcher and its digest cache.
#include <gtest/gtest.h>

#include "main_screen_fixture.h"
#include "os/fs.h"

namespace ruvo::test {
namespace {

constexpr const char* CHECK_GTA = R"(C:\Games\GTA)";
constexpr const char* HANDLING = R"(C:\Games\GTA\data\handling.cfg)";  // 64,532 bytes, digest listed

class GameCheckTest : public MainScreenTest {
 protected:
  void SetUp() override {
    MainScreenTest::SetUp();
    make_gta(CHECK_GTA, 100);
  }
  ~GameCheckTest() override { os::fs::clear_faults(); }

  nlohmann::json check() {
    const Answer got = call("check_game_files");
    EXPECT_TRUE(got.ok) << got.text;
    return nlohmann::json::parse(got.ok ? got.text : "{}");
  }
  static nlohmann::json entry_for(const nlohmann::json& list, std::string_view path) {
    for (const auto& e : list) {
      if (e["path"] == path) return e;
    }
    return nullptr;
  }
};

TEST_F(GameCheckTest, CacheHitsUntouchedFilesAndReHashesTouchedOnes) {
  world.write_file(HANDLING, std::string(64532, 'x'));
  const nlohmann::json first = check();
  EXPECT_EQ(first["gta_dir"], CHECK_GTA);
  EXPECT_EQ(entry_for(first["report"]["mismatches"], "data/handling.cfg"),
            (nlohmann::json{{"path", "data/handling.cfg"}, {"category", "gameplay"}, {"reason", "different"}}));
  EXPECT_TRUE(first["report"]["errors"].empty()) << first;

  // New content of the same size with the old time restored, and the file made unreadable:
  // the cached digest answers without opening it.
  const auto meta = os::fs::metadata(HANDLING);
  ASSERT_TRUE(meta.has_value());
  world.write_file(HANDLING, std::string(64532, 'y'));
  ASSERT_TRUE(os::fs::set_last_write(HANDLING, meta->last_write).has_value());
  os::fs::inject_fault(os::fs::FaultOp::Open, HANDLING, 32, -1);
  const nlohmann::json hit = check();
  EXPECT_TRUE(hit["report"]["errors"].empty()) << hit;
  EXPECT_EQ(hit["report"]["mismatches"], first["report"]["mismatches"]);

  // A new time makes the next check read the file again, which now fails.
  os::fs::clear_faults();
  ASSERT_TRUE(os::fs::set_last_write(HANDLING, meta->last_write + 10'000'000).has_value());
  os::fs::inject_fault(os::fs::FaultOp::Open, HANDLING, 32, -1);
  const nlohmann::json touched = check();
  EXPECT_FALSE(entry_for(touched["report"]["errors"], "data/handling.cfg").is_null()) << touched;

  // A deleted file is missing.
  os::fs::clear_faults();
  ASSERT_TRUE(os::fs::remove_file(HANDLING).has_value());
  const nlohmann::json gone = check();
  EXPECT_EQ(entry_for(gone["report"]["mismatches"], "data/handling.cfg")["reason"], "missing");
}

}  // namespace
}  // namespace ruvo::test
