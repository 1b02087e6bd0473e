// The update check and apply through the dispatcher against a loopback HTTPS file server.
#include <gtest/gtest.h>

#include "commands/main_jobs.h"
#include "config/config.h"
#include "hash/hash.h"
#include "install/store.h"
#include "main_screen_fixture.h"
#include "os/process.h"

namespace ruvo::test {
namespace {

constexpr const char* UPDATE_GTA = R"(C:\Games\GTA)";
// The refusal is compared whole, so a change in the launcher's wording must be made here too.
constexpr const char* GAME_RUNS =
    "게임이 켜져 있어 파일을 바꿀 수 없습니다. 게임을 완전히 끈 뒤 다시 업데이트하세요.";

struct File {
  std::string path;
  std::string content;
};

// A test publishes a signed manifest, lets check_update turn it into the plan held in ctx, and
// then has apply_update carry that plan out against the folder made in SetUp.
class UpdateTest : public MainScreenTest {
 protected:
  void SetUp() override {
    MainScreenTest::SetUp();
    make_gta(UPDATE_GTA, 100);
  }

  // Serves a complete release: the listed files under /client/, a manifest with their sizes and
  // digests, and the signature of that manifest. The paths in remove are only named in the
  // manifest, so they need no content.
  void publish(std::uint64_t version, const std::vector<File>& list, const std::vector<std::string>& remove) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const File& f : list) {
      entries.push_back({{"path", f.path},
                         {"size", f.content.size()},
                         {"sha256", hash::sha256_hex(f.content)},
                         {"kind", "file"}});
      files.serve_file("/client/" + f.path, f.content);
    }
    // The manifest is turned into text once, because the signature covers exact bytes. Dumping it
    // again in another form for signing would leave a signature that does not fit the served body.
    const std::string body = nlohmann::ordered_json{{"version", version},
                                                    {"created", "2026-12-01T00:00:00Z"},
                                                    {"min_launcher", "0.0.1"},
                                                    {"files", entries},
                                                    {"remove", remove}}
                                 .dump();
    files.serve("/client/manifest.json", Reply{.body = body});
    files.serve("/client/manifest.json.sig", Reply{.body = key.sign(body)});
  }

  // Two recorded files that the next manifest removes.
  void record_old_files() {
    install::Installed installed;
    installed.manifest_version = 3;
    // The digests are those of the contents written below, so the record agrees with the files on
    // disk.
    installed.files["old1.txt"] = {3, hash::sha256_hex("one")};
    installed.files["old2.txt"] = {3, hash::sha256_hex("two")};
    world.write_file(std::string(UPDATE_GTA) + R"(\old1.txt)", "one");
    world.write_file(std::string(UPDATE_GTA) + R"(\old2.txt)", "two");
    // ASSERT_TRUE returns from the function it stands in, so this helper has to be void, and a
    // failure here does not by itself end the calling test.
    ASSERT_TRUE(install::save_installed(installed, UPDATE_GTA).has_value());
  }

  // The three sizes differ and add up to 10 + 20 + 30 = 60, the byte count expected from the
  // check.
  const std::vector<File> three = {{"models/a.txd", std::string(10, 'a')},
                                   {"models/b.txd", std::string(20, 'b')},
                                   {"data/c.dat", std::string(30, 'c')}};
};

TEST_F(UpdateTest, CheckCountsThePlanAndApplyInstallsIt) {
  // Must come before the first check: there is no plan yet, which is answered differently from a
  // plan with nothing in it.
  EXPECT_EQ(call("apply_update"), err("먼저 업데이트를 확인하세요."));
  record_old_files();
  publish(8, three, {"old1.txt", "old2.txt"});
  EXPECT_EQ(call("check_update", {{"full", false}}), ok(R"({"downloads":3,"bytes":60,"removes":2})"));
  // The stored value is itself an optional, so the version is compared with a filled optional and
  // not with a bare number.
  EXPECT_EQ(*ctx.plan_version.get(), std::optional<std::uint64_t>(8));
  EXPECT_NE(call("get_state").text.find(R"("needs_update":true)"), std::string::npos);

  EXPECT_EQ(call("apply_update"), ok("null"));
  EXPECT_EQ(world.read_file(std::string(UPDATE_GTA) + R"(\data\c.dat)"), std::string(30, 'c'));
  EXPECT_FALSE(os::fs::exists(std::string(UPDATE_GTA) + R"(\old1.txt)"));
  EXPECT_EQ(state_file()["manifest_version"], 8);
  EXPECT_EQ(state_file()["gta_dir"], UPDATE_GTA);
  // There are two layers here: the outer one is the result of get(), the inner one tells whether a
  // check has stored a plan. After the install the inner one stays filled with an empty plan.
  const auto plan = ctx.plan.get();
  ASSERT_TRUE(plan.has_value() && plan->has_value());
  EXPECT_TRUE((*plan)->empty());
  EXPECT_NE(call("get_state").text.find(R"("needs_update":false)"), std::string::npos);
  {
    // The recorder's emit takes this same mutex. The block ends before the next command, since an
    // event sent while the test still held the lock would wait for it.
    std::lock_guard hold(events->mutex_);
    ASSERT_FALSE(events->events.empty());
    EXPECT_EQ(events->events.front().first, "install://progress");
    // The install run's payload is written with its keys in byte order.
    std::vector<std::string> keys;
    // Parsed as ordered_json because the plain json type sorts its keys and would hide the order
    // in which they were written.
    const auto payload = nlohmann::ordered_json::parse(events->events.front().second);
    for (const auto& item : payload.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"all_done", "all_total", "done", "file", "files_done", "files_total",
                                              "total"}));
    EXPECT_TRUE(events->events.front().second.ends_with(R"(,"files_total":3,"total":10})") ||
                events->events.front().second.find(R"("files_total":3,"total":)") != std::string::npos)
        << events->events.front().second;
  }
  // A second apply runs the empty plan rather than asking for a check.
  EXPECT_EQ(call("apply_update"), ok("null"));
}

TEST_F(UpdateTest, NothingToDoStoresAnEmptyPlanAndAFailedCheckKeepsIt) {
  publish(9, {}, {});
  EXPECT_EQ(call("check_update", {{"full", true}}), ok(R"({"downloads":0,"bytes":0,"removes":0})"));
  // Only the manifest's answer changes. The failed check must leave both the empty plan and
  // version 9 as the good check stored them.
  files.serve("/client/manifest.json", Reply{.status = 500});
  EXPECT_FALSE(call("check_update", {{"full", false}}).ok);
  const auto plan = ctx.plan.get();
  ASSERT_TRUE(plan.has_value() && plan->has_value());
  EXPECT_TRUE((*plan)->empty());
  EXPECT_EQ(*ctx.plan_version.get(), std::optional<std::uint64_t>(9));
}

TEST_F(UpdateTest, NoFolderRefusesBeforeAnyWork) {
  // Overwrites the saved state, so the commands find no chosen folder although SetUp made one.
  world.write_file(STATE_JSON, "{}");
  EXPECT_EQ(call("check_update", {{"full", false}}), err("GTA 폴더를 먼저 고르세요."));
  EXPECT_EQ(call("apply_update"), err("GTA 폴더를 먼저 고르세요."));
  EXPECT_EQ(call("check_game_files"), err("GTA 폴더를 먼저 고르세요."));
  EXPECT_FALSE(ctx.plan.get()->has_value());
  // No request at all shows that the folder is tested before the manifest is fetched.
  EXPECT_TRUE(files.requests().empty());
}

TEST_F(UpdateTest, RunningGameRefusesTheApplyAndTouchesNothing) {
  record_old_files();
  publish(8, three, {"old1.txt", "old2.txt"});
  ASSERT_TRUE(call("check_update", {{"full", false}}).ok);
  install_program(world, "standin_sleeper", std::string(UPDATE_GTA) + R"(\gta_sa.exe)");
  os::process::StartInfo info;
  info.application = std::string(UPDATE_GTA) + R"(\gta_sa.exe)";
  info.command_line = "\"" + info.application + "\"";
  auto running = os::process::start(info);
  ASSERT_TRUE(running.has_value()) << running.error().text();
  {
    KillOnExit kill(running->pid());
    // The check has already made requests, so the count is compared with this value and not with
    // zero.
    const auto requests_before = files.requests().size();
    EXPECT_EQ(call("apply_update"), err(GAME_RUNS));
    EXPECT_EQ(files.requests().size(), requests_before);
    EXPECT_FALSE(os::fs::exists(std::string(UPDATE_GTA) + R"(\data\c.dat)"));
    EXPECT_EQ(world.read_file(std::string(UPDATE_GTA) + R"(\old1.txt)"), "one");
    // The check alone does not write manifest_version to the state; it appears only after the
    // apply at the end succeeds.
    EXPECT_TRUE(state_file()["manifest_version"].is_null());
    EXPECT_TRUE(ctx.plan.get()->has_value());
    ASSERT_TRUE(running->terminate(1).has_value());
    // The process must be gone before the next apply, or that could be refused as well. An error
    // from wait counts as not ended.
    ASSERT_TRUE(running->wait(std::chrono::seconds(30)).value_or(false));
  }
  // With the game closed the same plan installs.
  EXPECT_EQ(call("apply_update"), ok("null"));
  EXPECT_EQ(state_file()["manifest_version"], 8);
}

}  // namespace
}  // namespace ruvo::test
