// The command `launch` through the dispatcher, with nothing faked above the platform seam:
// a loopback HTTPS file server with a signed manifest, a world whose GTA folder holds the
// stand-in game, the real install, verify and game start.

#include <atomic>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "../commands/recorder.h"
#include "commands/dispatcher.h"
#include "commands/helpers.h"
#include "commands/tasks.h"
#include "config/state.h"
#include "game/game.h"
#include "hash/hash.h"
#include "install/installed_record.h"
#include "launch/attempt.h"
#include "launch/handoff.h"
#include "launch/job_faults.h"
#include "launch_fixture.h"
#include "os/fs.h"
#include "report_service.h"
#include "support/closed_port.h"
#include "support/http_server.h"
#include "support/launch_steps.h"
#include "support/recording_sink.h"
#include "support/signing.h"

namespace launch = ruvo::launch;
namespace commands = ruvo::commands;
namespace faults = ruvo::launch::faults;
using namespace std::chrono_literals;
using nlohmann::json;
using ruvo::test::kGta;

namespace {

// Differs from the "samp library" bytes that the offline tests record as installed, so finding
// this text in the folder shows that the download took place.
constexpr const char* kSampV2 = "samp library v2";
constexpr const char* kOffline = "업데이트 서버에 연결할 수 없어 지금 있는 파일로 실행합니다.";
constexpr const char* kNotUs = "이 GTA 실행 파일은 지원하는 1.0 US 버전이 아닙니다. 게임 파일을 확인하세요.";

// Runs whole launches against a local file server. The two hand-off hooks are replaced by
// recorders, so a test can read how an attempt ended without a report being sent or a watcher
// being started.
class LaunchCommandTest : public ruvo::test::LaunchWorldTest {
 protected:
  // Leaves a world in which a plain launch succeeds: a signed manifest, a chosen folder, a valid
  // name and one audio output. Tests then break one of these at a time. The host and port set here
  // come back in the game's command line.
  void SetUp() override {
    LaunchWorldTest::SetUp();
    faults::clear();
    commands::set_launch_body(&launch::launch_command);
    ruvo::test::trust_test_ca(world);
    world.set_env("RUVO_TEST_MANIFEST_KEYS", key.public_base64());
    world.set_env("RUVO_TEST_FILES_BASE", server.base_url());
    world.set_env("RUVO_TEST_PLAY_HOST", "127.0.0.1");
    world.set_env("RUVO_TEST_PLAY_PORT", "7797");
    ruvo::test::set_facts(world, {{"audio_outputs", 1}});
    publish({{"samp.dll", kSampV2}, {"RUVO/bin/client.dll", "client code"}});
    save({std::string(kGta)}, "Kim_Minsu");
    // The new hooks capture this fixture, so TearDown has to put the previous ones back before the
    // fixture is destroyed.
    previous_hooks = launch::set_handoff_hooks({[this](commands::Ctx&) { ++starts; },
                                                [this](const launch::AttemptEnd& end) { ends.push_back(end); }});
  }
  void TearDown() override {
    launch::set_handoff_hooks(previous_hooks);
    faults::clear();
    end_game();
  }

  // Ends the stand-in game of the last start, if it still runs.
  void end_game() const {
    const json rec = record();
    // No record means that no game was started, which is normal for tests of early failures.
    if (!rec.is_object() || !rec["pid"].is_number()) return;
    if (auto p = ruvo::os::process::Process::open(rec["pid"].get<std::uint32_t>())) {
      (void)p->terminate(1);
      (void)p->wait(10s);
    }
  }

  // Serves the files and a manifest that describes them. Size and hash are computed from the same
  // bytes that are served, so the download matches its entry. A second call replaces the manifest
  // and its signature, which also undoes a signature that a test has spoiled.
  void publish(const std::vector<std::pair<std::string, std::string>>& files, std::uint64_t version = 7) {
    json list = json::array();
    for (const auto& [path, bytes] : files) {
      list.push_back({{"path", path}, {"size", bytes.size()}, {"sha256", ruvo::hash::sha256_hex(bytes)}, {"kind", "file"}});
      server.serve_file("/client/" + path, bytes);
    }
    // The signature covers these exact bytes, so the text is dumped once and the same string is
    // both served and signed.
    const std::string body = json{{"version", version}, {"created", "2024-01-01T00:00:00Z"}, {"min_launcher", "0.1.0"},
                                  {"files", list}, {"remove", json::array()}}
                                 .dump();
    server.serve_file("/client/manifest.json", body);
    server.serve_file("/client/manifest.json.sig", key.sign(body));
  }
  // Writes a whole new state, not a change to the old one: a manifest version stored by an earlier
  // launch is lost as well. Passing nullopt stands for a player who has not chosen a folder.
  static void save(std::optional<std::string> dir, std::string name) {
    commands::Saved saved;
    saved.gta_dir = std::move(dir);
    saved.name = std::move(name);
    ASSERT_TRUE(commands::save_state(saved).has_value());
  }

  // Sends a command and blocks until its answer arrives, for up to 60 seconds. A test that must
  // act while a launch is still running cannot use this and calls the dispatcher directly with its
  // own recorder.
  ruvo::test::Answer call(std::string_view name, json args = json::object()) {
    auto recorder = std::make_shared<ruvo::test::Recorder>();
    EXPECT_TRUE(dispatcher.invoke(name, std::move(args), recorder, sink));
    return recorder->wait(60s);
  }
  ruvo::test::Answer launch_call(bool ignore_audio = false) { return call("launch", {{"ignoreAudio", ignore_audio}}); }

  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : sink->events()) out.push_back(e.name);
    return out;
  }
  // Later events overwrite earlier ones, so the newest with this name wins; nullopt means that
  // none was sent. The payload goes through text and back to give a plain json value for
  // comparing.
  std::optional<json> last_event(std::string_view name) const {
    std::optional<json> out;
    for (const auto& e : sink->events())
      if (e.name == name) out = json::parse(e.payload.dump());
    return out;
  }
  std::vector<std::string> step_lines() const { return ruvo::test::step_lines(log_text()); }

  ruvo::test::SigningKey key = ruvo::test::make_signing_key();
  ruvo::test::HttpServer server;
  std::shared_ptr<ruvo::test::RecordingSink> sink = std::make_shared<ruvo::test::RecordingSink>();
  // Shared by all launches made through the fixture's dispatcher, so what one attempt leaves here
  // is seen by the next.
  commands::Ctx ctx;
  commands::Runtime runtime;
  // Takes ctx and runtime, so it must stay declared after both: members are built in this order
  // and destroyed in reverse.
  commands::Dispatcher dispatcher{ctx, runtime};
  launch::HandoffHooks previous_hooks;
  int starts = 0;
  // One entry for each attempt that reached the end hook. A launch that is refused as busy or
  // blocked for lack of audio adds none.
  std::vector<launch::AttemptEnd> ends;
};

TEST_F(LaunchCommandTest, InstallsVerifiesAndStartsTheGameWithSampLoaded) {
  const auto answer = launch_call();
  ASSERT_EQ(answer, ruvo::test::ok(R"({"audio_missing":false,"warning":null})")) << log_text();

  // The game: the SA-MP command line with the endpoints, samp.dll asked to load.
  const json rec = record();
  // The first argument is compared with itself, so the path of the program is left open and only
  // the arguments after it are fixed.
  EXPECT_EQ(rec["argv"], json({rec["argv"][0], "-c", "-n", "Kim_Minsu", "-h", "127.0.0.1", "-p", "7797"}));
  ASSERT_EQ(rec["loads"].size(), 1u);
  EXPECT_EQ(rec["loads"][0]["library"], std::string(kGta) + "\\samp.dll");
  EXPECT_EQ(world.read_file(gta("samp.dll")), kSampV2);
  EXPECT_EQ(world.read_file(gta(R"(RUVO\bin\client.dll)")), "client code");

  // What outlives the attempt: the records, the Ctx slots.
  auto installed = ruvo::install::installed_from_json(world.read_file(gta(R"(RUVO\installed.json)")));
  ASSERT_TRUE(installed.has_value());
  EXPECT_EQ(installed->files.at("samp.dll").sha256, ruvo::hash::sha256_hex(std::string(kSampV2)));
  EXPECT_EQ(commands::load_state().manifest_version, 7u);
  EXPECT_EQ(*ctx.plan_version.get(), 7u);
  EXPECT_EQ((*ctx.manifest.get())->files.size(), 2u);
  // After a finished install the kept plan is the empty one: nothing is left to fetch or remove.
  EXPECT_EQ(*ctx.plan.get(), ruvo::install::InstallPlan{});
  // The slot keeps the short word for the reports, while the event checked below carries the
  // Korean sentence for the player. The answer's own warning stays null.
  EXPECT_EQ(*ctx.launch_warning.get(), "skipped_not_us");
  EXPECT_EQ((*ctx.client_probe->get()).gta_writable, true);

  // Events: progress of the install, the stock-file report, the LAA warning.
  const auto names = event_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "install://progress"), names.end());
  ASSERT_TRUE(last_event("gamecheck://result").has_value());
  EXPECT_EQ((*last_event("gamecheck://result"))["gta_dir"], kGta);
  EXPECT_EQ(last_event("launch://laa"), json(kNotUs));

  EXPECT_EQ(step_lines(), ruvo::test::installing_launch_steps());
  EXPECT_EQ(starts, 1);
  ASSERT_EQ(ends.size(), 1u);
  // Success is booked as the step "handoff" with an empty code, and report_code must leave that
  // empty and not turn it into "handoff_failed".
  EXPECT_EQ(ends[0].booked, (launch::BookedStep{"handoff", ""}));
  EXPECT_EQ(ends[0].pid, static_cast<std::uint32_t>(rec["pid"].get<int>()));
  EXPECT_EQ(ends[0].report_code(), "");
  EXPECT_EQ(ends[0].laa_patch, "skipped_not_us");
  EXPECT_FALSE(ends[0].stopped);
}

TEST_F(LaunchCommandTest, TheAnswerComesWhileTheReportServiceHoldsTheHandoffReport) {
  // Puts the real hooks in place of the recorders, so this launch does send reports and start a
  // watcher. The returned recorders are dropped; TearDown still restores the hooks saved in SetUp.
  launch::set_handoff_hooks({&launch::start_client_probe_if_missing, &launch::finish_attempt});
  ruvo::test::ReportService reports{world};
  // Must come before the launch. While the service holds back its reply, a launch that waited for
  // the report could not answer.
  reports.hold();
  const auto answer = launch_call();
  ASSERT_EQ(answer, ruvo::test::ok(R"({"audio_missing":false,"warning":null})")) << log_text();
  // The request has arrived and can be read although it has not been answered yet.
  const auto held = reports.wait_for(1);
  ASSERT_EQ(held.size(), 1u);
  const json handoff = json::parse(held[0].body);
  EXPECT_EQ(handoff["phase"], "handoff");
  EXPECT_EQ(handoff["outcome"], "ok");
  EXPECT_EQ(handoff["step"], "handoff");
  EXPECT_EQ(handoff["player_name"], "Kim_Minsu");
  EXPECT_EQ(handoff["manifest_version"], "7");
  EXPECT_EQ(handoff["env"]["laa_patch"], "skipped_not_us");
  EXPECT_EQ(handoff["env"]["gta_writable"], true);
  EXPECT_TRUE(std::regex_match(handoff["attempt_id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  reports.release();

  // The watcher follows the game: its two reports come once the game is gone.
  end_game();
  const auto all = reports.wait_for(3);
  ASSERT_EQ(all.size(), 3u);
  // A set ignores the order of arrival but also hides duplicates. Together with the count of 3
  // above, it proves that each phase came exactly once.
  std::set<std::string> phases;
  for (const auto& r : all) {
    const json body = json::parse(r.body);
    EXPECT_EQ(body["attempt_id"], handoff["attempt_id"]);
    phases.insert(body["phase"].get<std::string>());
  }
  EXPECT_EQ(phases, (std::set<std::string>{"handoff", "final", "end"}));
}

TEST_F(LaunchCommandTest, OfflineStartsWithTheInstalledFilesAfterCheckingTheCodeFiles) {
  // Nothing listens on this port, so fetching the manifest fails and the launch has to fall back
  // on the installed files.
  const ruvo::test::ClosedTcpPort closed;
  world.set_env("RUVO_TEST_FILES_BASE", "https://127.0.0.1:" + std::to_string(closed.port()));
  ruvo::install::Installed installed;
  installed.manifest_version = 5;
  // The text "samp library" is 12 bytes long. With no manifest to go by, this record is what
  // samp.dll is checked against.
  installed.files["samp.dll"] = {12, ruvo::hash::sha256_hex(std::string("samp library"))};
  world.write_file(gta(R"(RUVO\installed.json)"), ruvo::install::installed_to_json(installed));
  save({std::string(kGta)}, "Kim_Minsu");

  EXPECT_EQ(launch_call(), ruvo::test::ok(json{{"audio_missing", false}, {"warning", kOffline}}.dump()));
  EXPECT_EQ(log_text().find("step=verify"), std::string::npos);
  EXPECT_NE(log_text().find("[launch] plan hashed 0 bytes"), std::string::npos);
  // The record says version 5, but an offline start neither stores a version in the state nor puts
  // a manifest in the Ctx.
  EXPECT_FALSE(commands::load_state().manifest_version.has_value());
  EXPECT_FALSE(ctx.manifest.get()->has_value());
  EXPECT_EQ(last_event("launch://laa"), json(kNotUs)) << "the LAA warning only travels as its event";

  // A samp.dll that no longer matches its record is never loaded.
  world.write_file(gta("samp.dll"), "tampered library");
  // The changed file stops the attempt before a game is started, so it does not matter whether the
  // game of the first launch is still running.
  const auto answer = launch_call();
  EXPECT_EQ(answer, ruvo::test::err("게임 파일이 바뀌었거나 없습니다 (samp.dll). 전체 검사를 실행해 복구하세요."));
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[1].booked, (launch::BookedStep{"verify", ""}));
  // The booked code is empty, so the report's code is made from the step: "verify" becomes
  // "verify_failed".
  EXPECT_EQ(ends[1].report_code(), "verify_failed");
}

// Counterpart to the refused samp.dll in the test above: a changed settings file must not block an
// offline start.
TEST_F(LaunchCommandTest, OfflineTheHdTextureSwitchIsNoChangedGameFile) {
  const ruvo::test::ClosedTcpPort closed;
  world.set_env("RUVO_TEST_FILES_BASE", "https://127.0.0.1:" + std::to_string(closed.port()));
  const std::string patches = R"({"patches": {}, "version": 1})";
  world.write_file(gta(R"(RUVO\config\patches.json)"), patches);
  ruvo::install::Installed installed;
  installed.manifest_version = 5;
  installed.files["samp.dll"] = {12, ruvo::hash::sha256_hex(std::string("samp library"))};
  // Size and hash describe the text before the switch is used. The samp.dll entry matches its
  // file, so patches.json is the only recorded file that the switch can put out of step.
  installed.files[R"(RUVO\config\patches.json)"] = {patches.size(),
                                                    ruvo::hash::sha256_hex(patches)};
  world.write_file(gta(R"(RUVO\installed.json)"), ruvo::install::installed_to_json(installed));

  // The launcher's own rewrite of the client's settings does not stop the next offline start.
  ASSERT_EQ(call("set_hd_textures", {{"on", true}}), ruvo::test::ok("null"));
  EXPECT_EQ(launch_call(),
            ruvo::test::ok(json{{"audio_missing", false}, {"warning", kOffline}}.dump()))
      << log_text();
}

// Nothing was ever fetched and the file server cannot be reached: the SA-MP files are missing
// because they could not be downloaded, which is what the player is told.
TEST_F(LaunchCommandTest, OfflineWithSampFilesMissingSaysTheyCouldNotBeDownloaded) {
  const ruvo::test::ClosedTcpPort closed;
  world.set_env("RUVO_TEST_FILES_BASE", "https://127.0.0.1:" + std::to_string(closed.port()));
  // A result of 0 means that the file was there and is now removed; otherwise the launch below
  // would prove nothing.
  ASSERT_EQ(std::remove(world.native(gta(R"(SAMP\SAMP.ide)")).c_str()), 0);

  EXPECT_EQ(launch_call(), ruvo::test::err("SA-MP 파일이 GTA 폴더 SAMP 안에 없고 (SAMP\\SAMP.ide), 파일 서버에 연결할 수 "
                                           "없어 받지 못했습니다. 인터넷 연결을 확인한 뒤 다시 시작하세요."));
  ASSERT_EQ(ends.size(), 1u);
  // This failure brings its own code, so the report does not fall back to "verify_failed".
  EXPECT_EQ(ends[0].booked, (launch::BookedStep{"verify", "samp_files_missing"}));
  EXPECT_TRUE(record().is_null()) << "no game";
}

TEST_F(LaunchCommandTest, NoActiveAudioOutputBlocksUnlessThePlayerGoesOn) {
  ruvo::test::set_facts(world, {{"audio_outputs", 0}});
  // Missing audio is a question to the player and not a failure: the call answers ok with
  // audio_missing set, and no game is started.
  EXPECT_EQ(launch_call(), ruvo::test::ok(R"({"audio_missing":true,"warning":null})"));
  EXPECT_TRUE(record().is_null()) << "no game";
  EXPECT_EQ(ends.size(), 0u) << "no report, no thread";
  EXPECT_EQ(starts, 1) << "the start of the hand-off still ran";
  EXPECT_EQ(step_lines().back(), "audio blocked");
  EXPECT_EQ(log_text().find("launch failure"), std::string::npos);
  EXPECT_NE(log_text().find("[audio] active render endpoints=0"), std::string::npos);

  // With ignoreAudio set the same world starts the game, and audio_missing is false although there
  // is still no output.
  EXPECT_EQ(launch_call(true), ruvo::test::ok(R"({"audio_missing":false,"warning":null})"));
  EXPECT_NE(log_text().find("[audio] player chose to launch anyway"), std::string::npos);

  // A check that cannot be carried out must not block the player. The number 2147942405 is
  // 0x80070005, the form in which the log shows it.
  ruvo::test::set_facts(world, {{"audio_outputs", {{"error_call", "EnumAudioEndpoints"}, {"hresult", 2147942405u}}}});
  // The previous launch left its game running, and a second start would be refused as already
  // running. Ending it is not enough by itself, so the next line waits until it is no longer
  // found.
  end_game();
  ASSERT_TRUE(ruvo::test::wait_until([] { return !ruvo::game::is_gta_running(); }, 10s));
  EXPECT_EQ(launch_call(), ruvo::test::ok(R"({"audio_missing":false,"warning":null})"));
  EXPECT_NE(log_text().find("[audio] check failed; continuing: EnumAudioEndpoints: 0x80070005"), std::string::npos);
}

// A stop counts only for the launch that is waiting when it arrives. If the early one were kept,
// the launch would end before the check for "still waiting".
TEST_F(LaunchCommandTest, StopWaitEndsTheModuleWaitAndAnEarlierStopIsCleared) {
  EXPECT_EQ(call("stop_wait").ok, true);  // before the launch: no effect on it
  script(json::object());                 // the game never loads its libraries
  // The launch is sent without waiting for its answer, because the stop has to be sent while it
  // runs.
  auto recorder = std::make_shared<ruvo::test::Recorder>();
  ASSERT_TRUE(dispatcher.invoke("launch", {{"ignoreAudio", false}}, recorder, sink));
  // The log line is the signal that the wait has begun; stopping earlier would test a different
  // step.
  ASSERT_TRUE(ruvo::test::wait_until([&] { return log_text().find("step=wait_modules start") != std::string::npos; }, 30s));
  EXPECT_EQ(recorder->count(), 0u) << "still waiting";
  EXPECT_EQ(call("stop_wait").ok, true);
  EXPECT_EQ(recorder->wait(30s), ruvo::test::err("게임 시작을 그만뒀습니다. 다시 시작하려면 게임 시작을 누르세요."));
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].booked, (launch::BookedStep{"wait_modules", "user_stop"}));
  EXPECT_TRUE(ends[0].stopped);
  // Besides ending the game, the stop leaves a marker that gives the reason.
  EXPECT_NE(stop_marker().find("\"reason\":\"user_stop\""), std::string::npos);
  EXPECT_FALSE(ruvo::game::is_gta_running());
}

// The first launch is held in its module wait by a game that loads nothing, which keeps it running
// for as long as the test needs.
TEST_F(LaunchCommandTest, ASecondLaunchWhileOneRunsIsRefused) {
  script(json::object());
  auto first = std::make_shared<ruvo::test::Recorder>();
  ASSERT_TRUE(dispatcher.invoke("launch", {{"ignoreAudio", false}}, first, sink));
  ASSERT_TRUE(ruvo::test::wait_until([&] { return log_text().find("step=wait_modules start") != std::string::npos; }, 30s));
  EXPECT_EQ(launch_call(), ruvo::test::err(std::string(launch::LAUNCH_BUSY)));
  // Nothing else would end the first launch soon, and it must be over before the counts below are
  // read.
  EXPECT_EQ(call("stop_wait").ok, true);
  EXPECT_FALSE(first->wait(30s).ok);
  EXPECT_EQ(ends.size(), 1u) << "the refused call ran no attempt";
  // The refusal comes before the start hook, so that hook ran for the first launch only.
  EXPECT_EQ(starts, 1);
}

// Each failure of the sequence: the answered text, the booked step and the report's code.
TEST_F(LaunchCommandTest, FailuresAreBookedWithTheirStepAndCode) {
  using launch::AlreadyRunning;
  using launch::InvalidName;
  // One way to make a launch fail. Arrange runs after the world has been reset, so it may break
  // anything the loop restores. An empty text means that the wording of the answer is not
  // compared. The code is the one for the report, which may be made from the step.
  struct Case {
    std::string label;
    std::function<void()> arrange;
    std::string text;  // answered
    std::string step, code;
  };
  // Put before the text of errors from the start of the game only. Earlier steps answer with their
  // bare text.
  const std::string start_failed = "게임을 시작하지 못했습니다: ";
  // A FailPair brings its own code, as with "dl_timeout", while a FailText has none and gets the
  // step's name plus "_failed". Errors booked at "start" are filed by their kind: a running game
  // under "process_start", an invalid name under "gta_dir" and a failed library load under
  // "inject".
  const std::vector<Case> cases = {
      {"folders", [] { faults::book("folders", faults::FailText{"GTA 사용자 폴더를 찾을 수 없습니다."}); },
       "GTA 사용자 폴더를 찾을 수 없습니다.", "folders", "folders_failed"},
      {"no folder", [] { save(std::nullopt, "Kim_Minsu"); }, "GTA 폴더를 먼저 고르세요.", "gta_dir", "gta_dir_failed"},
      {"bad name", [] { save(std::string(kGta), "김민수"); }, "닉네임을 먼저 입력하세요.", "gta_dir", "gta_dir_failed"},
      {"manifest", [] { faults::book("manifest", faults::FailText{"업데이트 목록을 받지 못했습니다."}); },
       "업데이트 목록을 받지 못했습니다.", "manifest", "manifest_failed"},
      {"refused manifest", [this] { server.serve_file("/client/manifest.json.sig", key.sign("other")); },
       "", "manifest", "manifest_failed"},
      {"disk space",
       [] { faults::book("preflight", faults::FailText{"디스크 공간이 부족합니다. 600MB가 필요하고 10MB가 남았습니다. 공간을 비운 뒤 다시 시작하세요."}); },
       "디스크 공간이 부족합니다. 600MB가 필요하고 10MB가 남았습니다. 공간을 비운 뒤 다시 시작하세요.", "preflight",
       "preflight_failed"},
      {"install code", [] { faults::book("install", faults::FailPair{"파일을 받지 못했습니다.", "dl_timeout"}); },
       "파일을 받지 못했습니다.", "install", "dl_timeout"},
      {"install plain", [] { faults::book("install", faults::FailText{"파일을 받지 못했습니다."}); },
       "파일을 받지 못했습니다.", "install", "install_failed"},
      {"settings save",
       [] {
         // Makes the rename onto state.json fail with error 112. The loop's own save runs before
         // this is arranged, so the fault meets the launcher's save and not the test's.
         ruvo::os::fs::inject_fault(ruvo::os::fs::FaultOp::Rename,
                                    R"(C:\Users\p\AppData\Roaming\RUVO Launcher\state.json)", 112, 1);
       },
       "", "verify", "verify_failed"},
      {"verify", [] { faults::book("verify", faults::FailPair{"백신이 파일을 지웠습니다.", "av_removed"}); },
       "백신이 파일을 지웠습니다.", "verify", "av_removed"},
      {"samp files", [this] { ASSERT_EQ(std::remove(world.native(gta(R"(SAMP\samaps.txd)")).c_str()), 0); }, "",
       "verify", "samp_files_missing"},
      {"already running", [] { faults::book("start", faults::FailStart{AlreadyRunning{}}); },
       start_failed + "gta_sa.exe 가 이미 실행 중입니다. 게임을 완전히 종료한 뒤 다시 시작하세요.", "process_start",
       "already_running"},
      {"invalid name", [] { faults::book("start", faults::FailStart{InvalidName{}}); },
       start_failed + "닉네임이 올바르지 않습니다. SA-MP 닉네임을 Firstname_Lastname 형식으로 입력하세요.", "gta_dir",
       "invalid_name"},
      {"inject", [] { faults::book("start", faults::FailStart{ruvo::game::new_launch_error("inject", "inject_failed", "불러오지 못했습니다.")}); },
       start_failed + "불러오지 못했습니다.", "inject", "inject_failed"},
      {"start job panics", [] { faults::book("start", faults::Panic{"boom"}); }, "", "process_start",
       "process_start_failed"},
  };
  for (const auto& c : cases) {
    // This and the next two lines repair what earlier rows broke: the saved folder and name, the
    // removed SA-MP file and the spoiled signature.
    save(std::string(kGta), "Kim_Minsu");
    world.write_file(gta(R"(SAMP\samaps.txd)"), "x");
    publish({{"samp.dll", kSampV2}, {"RUVO/bin/client.dll", "client code"}});
    ends.clear();
    c.arrange();
    // Taken after arrange and just before the launch, so that the "bad name" row can show that its
    // attempt sent no request.
    const std::size_t requests = server.requests().size();
    const auto answer = launch_call();
    EXPECT_FALSE(answer.ok) << c.label;
    if (!c.text.empty()) {
      EXPECT_EQ(answer.text, c.text) << c.label;
    }
    ASSERT_EQ(ends.size(), 1u) << c.label;
    EXPECT_EQ(ends[0].booked.step, c.step) << c.label;
    EXPECT_EQ(ends[0].report_code(), c.code) << c.label;
    EXPECT_NE(log_text().find("launch failure step=" + c.step + ": "), std::string::npos) << c.label;
    if (c.label == "settings save") {
      EXPECT_NE(ends[0].scrubbed_text.find("(os error 112)"), std::string::npos) << ends[0].scrubbed_text;
    }
    // The probe's finding about the folder must already be stored when preflight fails, since a
    // report of this failure draws on it.
    if (c.label == "disk space") {
      EXPECT_EQ((*ctx.client_probe->get()).gta_writable, true);
    }
    if (c.label == "bad name") {
      EXPECT_EQ(server.requests().size(), requests) << "no network before the name is checked";
    }
    // A fault that a row did not use up would otherwise strike in the next one.
    faults::clear();
    ruvo::os::fs::clear_faults();
  }
  // The stock-file check fails inside its open step ("verify" after a fetched manifest).
  ends.clear();
  // Also leaves a lock in ctx poisoned, which the launch after this one runs into.
  faults::book("gamecheck", faults::Panic{"boom"});
  EXPECT_FALSE(launch_call().ok);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].booked, (launch::BookedStep{"verify", ""}));
  EXPECT_EQ(ends[0].report_code(), "verify_failed");
  EXPECT_NE(ends[0].scrubbed_text.find("panicked with message \"boom\""), std::string::npos) << ends[0].scrubbed_text;
  ends.clear();
  // No fault is booked this time. The lock poisoned by the panic fails the attempt in "manifest",
  // before the "verify" step that failed above, and the booked text says so.
  EXPECT_FALSE(launch_call().ok);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].booked, (launch::BookedStep{"manifest", ""}));
  EXPECT_EQ(ends[0].scrubbed_text, "poisoned lock: another task failed inside");

  // The jobs that only warn: the launch goes on (a fresh state: the lock above stays poisoned).
  commands::Ctx fresh;
  commands::Dispatcher fresh_dispatcher{fresh, runtime};
  // Needed because call() goes through the fixture's dispatcher, whose Ctx holds the poisoned
  // lock.
  auto fresh_launch = [&] {
    auto recorder = std::make_shared<ruvo::test::Recorder>();
    EXPECT_TRUE(fresh_dispatcher.invoke("launch", json{{"ignoreAudio", false}}, recorder, sink));
    return recorder->wait(60s);
  };
  // All three panics hit the same launch, so none of them may stop it or hide the messages of the
  // others.
  faults::book("runtime", faults::Panic{"boom"});
  faults::book("audio", faults::Panic{"boom"});
  faults::book("laa", faults::Panic{"boom"});
  EXPECT_TRUE(fresh_launch().ok) << log_text();
  EXPECT_NE(log_text().find("[prefetch] skipped: task "), std::string::npos);
  EXPECT_NE(log_text().find("[audio] check failed; continuing: task "), std::string::npos);
  EXPECT_NE(log_text().find("laa worker: task "), std::string::npos);
  // A worker that panics gives no error code, so the word ends in "unknown" and the player gets
  // the sentence for a check that could not be made.
  EXPECT_EQ(*fresh.launch_warning.get(), "failed:unknown");
  EXPECT_EQ(last_event("launch://laa"), json("GTA 실행 파일을 확인하지 못했습니다. 다시 시도하세요."));
  EXPECT_TRUE(std::regex_search(log_text(), std::regex("step=laa end duration_ms=\\d+ outcome=warning\n")));
}

// Replaces the probe with a counter, so that the test sees how often one is started and not what
// it measures.
TEST(ClientProbeAtLaunch, StartsOnlyWhileNoProbeHasFinished) {
  // Atomic because the probe body may run on another thread than the test.
  std::atomic<int> runs{0};
  commands::set_client_probe_body([&runs]() -> std::optional<commands::SystemReport> {
    ++runs;
    commands::SystemReport report;
    report.exe_kind = "other";
    return report;
  });
  commands::Ctx ctx;
  launch::start_client_probe_if_missing(ctx);
  // The second call is worth testing only after the result is in the slot. Until then no probe has
  // finished and a start would be allowed.
  ASSERT_TRUE(ruvo::test::wait_until([&] { return ctx.client_probe->get()->exe_kind.has_value(); }, 10s));
  launch::start_client_probe_if_missing(ctx);  // a finished probe: nothing starts
  EXPECT_EQ(runs.load(), 1);
  // The body captures the local counter by reference, so it must be removed before the test
  // returns.
  commands::set_client_probe_body({});
}

}  // namespace
