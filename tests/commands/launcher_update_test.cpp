// check_launcher_update through the dispatcher: the built-in endpoints and key as a test
// build replaces them, and the command's three answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "os/process.h"
#include "recorder.h"
#include "support/http_server.h"
#include "support/minisign.h"
#include "support/world_fixture.h"

namespace ruvo::commands {
namespace {

using test::Answer;
using test::ok;

// Runs check_launcher_update against a local server that offers an update description and a signed
// package. SetUp hands the launcher the test's public key, each case points it at a live or a
// stopped server, and call sends the command through the dispatcher and waits for the recorded
// answer. The dispatcher is built from ctx and runtime, so it is declared after them.
class LauncherUpdateCommand : public test::WorldTest {
 protected:
  void SetUp() override {
    test::trust_test_ca(world);
    world.set_env("RUVO_TEST_UPDATER_KEY", key.public_base64());
  }
  Answer call() {
    auto recorder = std::make_shared<test::Recorder>();
    EXPECT_TRUE(
        dispatcher.invoke("check_launcher_update", nlohmann::json::object(), recorder, nullptr));
    return recorder->wait();
  }
  // The running program is this test: an update must never reach it here.
  std::string staged() const { return *os::process::own_executable() + ".update"; }

  test::MinisignKey key{world.root() + "/keys/ours"};
  Ctx ctx;
  Runtime runtime;
  Dispatcher dispatcher{ctx, runtime};
};

TEST_F(LauncherUpdateCommand, AnswersOneOfThreeTexts) {
  test::MinisignKey theirs(world.root() + "/keys/theirs");
  // The server stops at the end of the inner block, which leaves an address where nothing answers.
  std::string down;
  {
    test::HttpServer gone;
    down = gone.base_url();
  }
  struct Case {
    const char* name;
    std::string version;
    bool foreign_key;
    bool server_down;
    std::string answer;
  };
  // 0.1.33 must stay newer than RUVO_VERSION, or the second case would no longer get as far as the
  // signature.
  const std::vector<Case> cases = {
      {"same version", RUVO_VERSION, false, false, "이미 최신 접속기입니다."},
      {"newer, another key", "0.1.33", true, false, "업데이트 파일이 손상되었습니다"},
      {"server down", "0.1.33", false, true,
       "새 버전을 확인하지 못했습니다. 인터넷 연결을 확인하세요."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::HttpServer server;
    const std::string package = "new program";
    // Only a signature made with key matches the public key set in SetUp.
    const std::string signature = (c.foreign_key ? theirs : key).sign(package, false);
    server.serve_file("/launcher/latest.json",
                      nlohmann::json{{"version", c.version},
                                     {"url", server.base_url() + "/pkg/launcher"},
                                     {"signature", test::base64(signature)}}
                          .dump());
    server.serve_file("/pkg/launcher", package);
    world.set_env("RUVO_TEST_FILES_BASE", c.server_down ? down : server.base_url());
    // Failures too come back as ok, with the text for the player as a JSON string.
    EXPECT_EQ(call(), ok(nlohmann::json(c.answer).dump()));
    EXPECT_FALSE(std::filesystem::exists(staged()));
    if (!c.server_down) {
      // Stops the test before front() is called on an empty list.
      ASSERT_FALSE(server.requests().empty());
      EXPECT_EQ(server.requests().front().target, "/launcher/latest.json");
    }
  }
}

}  // namespace
}  // namespace ruvo::commands
