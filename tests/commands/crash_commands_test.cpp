// The crash commands against a loopback HTTPS report service: the prompt state read back
// from state.json after every answer, the per-run limits of crash_check, automatic sending.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "commands/crash_report.h"
#include "commands/dispatcher.h"
#include "commands/helpers.h"
#include "config/state.h"
#include "recorder.h"
#include "upload_world.h"
#include "support/http_server.h"
#include "support/standin.h"
#include "support/world_fixture.h"

namespace ruvo::commands {
namespace {

using test::err;
using test::ok;
using test::Recorder;

// LOG lies below GTA, so the commands reach it through the gta_dir saved in SetUp; without that
// folder crash_check answers null even when the log exists.
constexpr const char* GTA = R"(C:\Games\GTA)";
constexpr const char* LOG = R"(C:\Games\GTA\RUVO\logs\ruvo_crash.log)";
constexpr const char* USER_FILES = R"(C:\Users\gamer\Documents\GTA San Andreas User Files)";

// Keys of the crashes in LOG_TEXT.
const std::string AV = "2025-03-01 21:14:05|av|samp.dll+0x5b2";
const std::string FATAL = "2025-03-01 22:00:00|fatal|gta_sa.exe+0x10";
// A key is stamp, kind and address joined by bars. A stall has no address, so its key ends in a
// bar. The av's address keeps just the file name and offset: C:\Users\gamer\GTA\samp.dll+0x5b2
// becomes samp.dll+0x5b2.
const std::string STALL1 = "2025-03-02 10:00:00|stall|";
const std::string STALL2 = "2025-03-02 11:00:00|stall|";
const std::string STALL3 = "2025-03-02 12:00:00|stall|";

// Oldest entry first, as the tests on order rely on. The av block ends its lines with \r\n and the
// rest with \n, so both endings go through the parser. Of the six entries five count as crashes;
// the exit with code 0 is there to be skipped.
const char* const LOG_TEXT =
    "=== 2025-03-01 21:14:05 access violation at 0x5B2 = C:\\Users\\gamer\\GTA\\samp.dll+0x5b2 (read 0x0)\r\n"
    "stage: in_game\r\n"
    "safe_level: 1\r\n"
    "patchset: ABCDEF01\r\n"
    "=== 2025-03-01 22:00:00 fatal exception = gta_sa.exe+0x10\n"
    "=== 2025-03-01 23:00:00 process exit (code 0)\n"
    "=== 2025-03-02 10:00:00 game stall detected\n"
    "=== 2025-03-02 11:00:00 game stall detected\n"
    "=== 2025-03-02 12:00:00 game stall detected\n";

// Runs each command through a real dispatcher against the loopback server, then judges it by three
// traces: the saved state, the requests the server logged and the launcher's log.
class CrashCommandsTest : public test::WorldTest {
 protected:
  // The flag is process-wide: each test starts and ends with it lowered.
  void TearDown() override { LAUNCHER_OUTDATED = false; }
  void SetUp() override {
    LAUNCHER_OUTDATED = false;
    // The world gets the address of this test's own server, so uploads end up in the handler set
    // below.
    test::prepare_upload_world(world, server.base_url());
    // This text comes back as client_log_tail in the report, with the profile folder replaced by
    // %USERPROFILE%.
    world.write_file(std::string(USER_FILES) + R"(\RUVO\cef\client.log)",
                     "line one\nopened C:\\Users\\gamer\\Documents\\x.txt\n");
    world.write_file(LOG, LOG_TEXT);
    // The name and the version are sent along with a report: 42 appears there as the string "42"
    // in client_version.
    Saved saved;
    saved.gta_dir = GTA;
    saved.name = "Kim_Minsu";
    saved.manifest_version = 42;
    ASSERT_TRUE(save_state(saved));
    // Each request takes the next status from the queue, and 200 once it is empty, so a test lists
    // its answers in the order of its uploads. The lock is held for the whole handler, so
    // during_upload must not lock the mutex again.
    server.on("/api/crash", [this](const test::Logged&) {
      std::lock_guard hold(mutex);
      int status = 200;
      if (!statuses.empty()) {
        status = statuses.front();
        statuses.pop_front();
      }
      // Runs before the reply is returned, while the command is still in the middle of its upload.
      if (during_upload) during_upload();
      return test::Reply{.status = status, .body = "{}"};
    });
  }

  // Waits for the answer before returning, so a test can read the state and the request log right
  // after it. A name the dispatcher does not know fails the test here.
  test::Answer call(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    auto recorder = std::make_shared<Recorder>();
    EXPECT_TRUE(dispatcher.invoke(name, std::move(args), recorder, nullptr)) << name;
    return recorder->wait();
  }
  // Sends all three keys each time: a missing one would be answered with an argument error before
  // the command did any work.
  test::Answer answer(const std::string& ts, bool send, bool always) {
    return call("crash_answer", {{"ts", ts}, {"send", send}, {"always", always}});
  }
  // Returns the bare stamps in the order of arrival, not full keys: the upload of FATAL gives
  // "2025-03-01 22:00:00".
  std::vector<std::string> sent_keys() const {
    std::vector<std::string> out;
    for (const test::Logged& r : server.requests()) {
      const auto body = nlohmann::json::parse(r.body);
      out.push_back(body["crashed_at"].get<std::string>());
    }
    return out;
  }
  std::string log_text() const {
    return world.read_file(R"(C:\Users\gamer\AppData\Roaming\RUVO Launcher\launcher.log)");
  }

  test::HttpServer server;
  std::mutex mutex;
  std::deque<int> statuses;
  std::function<void()> during_upload;
  Ctx ctx;
  Runtime runtime;
  // Declared after ctx and runtime because it is built from them; members are constructed in the
  // order of their declaration and destroyed in reverse.
  Dispatcher dispatcher{ctx, runtime};
};

TEST_F(CrashCommandsTest, FailedSendsAreCountedUntilTheThirdThenTheStateSettles) {
  // Only two crashes in this log: the av and a stall.
  world.write_file(LOG,
                   "=== 2025-03-01 21:14:05 access violation at 0x5B2 = C:\\Users\\gamer\\GTA\\samp.dll+0x5b2\n"
                   "stage: in_game\nsafe_level: 1\npatchset: ABCDEF01\n"
                   "=== 2025-03-02 10:00:00 game stall detected\n");
  // In order of upload: the av fails, the av fails with 426, the stall is accepted, the av fails
  // for the third time.
  statuses = {500, 426, 200, 500};
  ASSERT_FALSE(launcher_outdated());

  // A failed upload still answers null to the page; the failure shows up in the attempt count and
  // the log alone.
  EXPECT_EQ(answer(AV, true, false), ok("null"));
  Saved s = load_state();
  EXPECT_EQ(s.crash_attempts, (std::map<std::string, std::uint32_t>{{AV, 1}}));
  EXPECT_TRUE(s.crash_done.empty());
  EXPECT_EQ(s.crash_last, "");
  EXPECT_NE(log_text().find("crash report 2025-03-01 21:14:05 not sent: HTTP 500 for join API"), std::string::npos);

  EXPECT_EQ(answer(AV, true, false), ok("null"));
  s = load_state();
  EXPECT_EQ(s.crash_attempts, (std::map<std::string, std::uint32_t>{{AV, 2}}));
  // A 426 counts as a failed attempt like any other and also raises the process-wide flag.
  EXPECT_TRUE(launcher_outdated());
  EXPECT_NE(log_text().find("not sent: launcher_too_old"), std::string::npos);

  // The raised flag does not stop a later upload. The stall moves to crash_done while the av keeps
  // its count of 2; as the av is still pending, crash_last stays empty.
  EXPECT_EQ(answer(STALL1, true, false), ok("null"));
  s = load_state();
  EXPECT_EQ(s.crash_done, std::vector<std::string>{STALL1});
  EXPECT_EQ(s.crash_attempts, (std::map<std::string, std::uint32_t>{{AV, 2}}));
  EXPECT_EQ(s.crash_last, "");

  // The third failure gives the av up: nothing is pending, so the bookkeeping is forgotten.
  EXPECT_EQ(answer(AV, true, false), ok("null"));
  s = load_state();
  // The stamp is that of the newest entry in the log, the stall, not that of the av which was
  // answered last.
  EXPECT_EQ(s.crash_last, "2025-03-02 10:00:00");
  EXPECT_TRUE(s.crash_done.empty());
  EXPECT_TRUE(s.crash_attempts.empty());
  EXPECT_EQ(s.name, "Kim_Minsu");

  // The report itself: members in order, fields from the entry, scrubbed texts.
  const std::vector<test::Logged> requests = server.requests();
  // Three uploads of the av and one of the stall.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].header("X-RUVO-Launcher"), "1");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // Compared as one string, so the order of members and their types count too: safe_level is a
  // number, client_version a string. The patchset field is lowercased while crash_text keeps
  // ABCDEF01, and the block's last newline is dropped.
  EXPECT_EQ(requests[0].body,
            R"({"player_name":"Kim_Minsu","launcher_version":"0.1.32","client_version":"42",)"
            R"("crashed_at":"2025-03-01 21:14:05","address":"samp.dll+0x5b2",)"
            R"("crash_text":"=== 2025-03-01 21:14:05 access violation at 0x5B2 = %USERPROFILE%\\GTA\\samp.dll+0x5b2\nstage: in_game\nsafe_level: 1\npatchset: ABCDEF01",)"
            R"("client_log_tail":"line one\nopened %USERPROFILE%\\Documents\\x.txt\n",)"
            R"("patchset":"abcdef01","patches_on":"","safe_level":1,"stage":"in_game"})");
}

TEST_F(CrashCommandsTest, ASettingsChangeMadeDuringTheUploadIsKept) {
  // The name changes between the start of the upload and its result. If the command saved a copy
  // of the state loaded before the upload, Kim_Minsu would come back.
  during_upload = [] { ASSERT_TRUE(update_state([](Saved& s) { s.name = "Changed_Name"; })); };
  // A failure makes the command write an attempt count after the upload, which is the write that
  // could overwrite the new name.
  statuses = {500};
  EXPECT_EQ(answer(FATAL, true, false), ok("null"));
  const Saved s = load_state();
  EXPECT_EQ(s.name, "Changed_Name");
  EXPECT_EQ(s.crash_attempts, (std::map<std::string, std::uint32_t>{{FATAL, 1}}));
}

TEST_F(CrashCommandsTest, AnswerTable) {
  // With send set, the stored choice follows always in both directions: the fourth row turns it
  // off. The last row finds no entry, so nothing is sent or marked done, yet the choice is saved.
  const struct {
    bool saved_always;
    std::string ts;
    bool send;
    bool always;
    bool want_always;
    std::size_t sent;
    std::vector<std::string> done;
  } cases[] = {
      {false, AV, false, true, false, 0, {AV}},        // declining never changes the choice
      {true, AV, false, false, true, 0, {AV}},
      {false, AV, true, true, true, 1, {AV}},
      {true, AV, true, false, false, 1, {AV}},
      {true, AV, true, true, true, 1, {AV}},
      {false, "2025-03-01 22:00:00", true, false, false, 1, {FATAL}},  // a bare stamp finds the entry
      {false, "2024-01-01 00:00:00|av|x", true, true, true, 0, {}},   // no entry: only the choice
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ts + (c.send ? " send" : " decline"));
    Saved saved = load_state();
    saved.crash_always = c.saved_always;
    // Clears the saved bookkeeping between rows, but ctx lives on. The av is therefore answered
    // five times in one run and handled each time: what ctx remembers does not block crash_answer.
    saved.crash_done.clear();
    saved.crash_attempts.clear();
    saved.crash_last.clear();
    ASSERT_TRUE(save_state(saved));
    // The server's request list grows over all rows, so each row compares the difference.
    const std::size_t before = server.requests().size();
    EXPECT_EQ(answer(c.ts, c.send, c.always), ok("null"));
    const Saved after = load_state();
    EXPECT_EQ(after.crash_always, c.want_always);
    EXPECT_EQ(server.requests().size() - before, c.sent);
    // The list is not emptied after an answer because LOG_TEXT still holds other pending crashes.
    EXPECT_EQ(after.crash_done, c.done);
  }
  // Every answered ts is remembered for this run.
  auto answered = ctx.crash_answered.get();
  ASSERT_TRUE(answered);
  // One element per answer, repeats included: the av stands there five times, and the ts without
  // an entry is remembered as well.
  EXPECT_EQ(answered->size(), std::size(cases));
}

TEST_F(CrashCommandsTest, DecliningTheLastPendingCrashSettlesTheState) {
  world.write_file(LOG, "=== 2025-03-01 21:14:05 access violation at 0x5B2 = samp.dll+0x5b2\n"
                        "=== 2025-03-01 23:00:00 process exit (code 0)\n");
  EXPECT_EQ(answer(AV, false, false), ok("null"));
  const Saved s = load_state();
  // The exit with code 0 is not pending, so it does not hold up settling, but as the newest entry
  // it supplies the stamp: 23:00:00, not the av's 21:14:05.
  EXPECT_EQ(s.crash_last, "2025-03-01 23:00:00");
  EXPECT_TRUE(s.crash_done.empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CrashCommandsTest, CheckOffersAtMostThreeCrashesPerRunAndTwoStalls) {
  // The page gets the full key as ts and can hand it back unchanged to crash_answer.
  const std::string pending_av = R"({"ts":")" + AV + R"(","address":"samp.dll+0x5b2"})";
  const std::string pending_fatal = R"({"ts":")" + FATAL + R"(","address":"gta_sa.exe+0x10"})";
  // The av and the fatal come before the stalls although the stalls are newer; within a kind of
  // rank the newest is first. Two of the three places are then taken, which leaves one for a
  // stall.
  EXPECT_EQ(call("crash_check"), ok(pending_fatal));
  EXPECT_EQ(call("crash_check"), ok(pending_fatal));  // offered again while pending
  auto seen = ctx.crash_seen.get();
  ASSERT_TRUE(seen);
  // The newest two stalls only; the exit with code 0 never.
  EXPECT_EQ(*seen, (std::vector<std::string>{FATAL, AV, STALL3}));

  EXPECT_EQ(answer(FATAL, false, false), ok("null"));
  // A declined crash is no longer pending, so the check moves on to the next one in the run's
  // list.
  EXPECT_EQ(call("crash_check"), ok(pending_av));
  EXPECT_EQ(answer(AV, false, false), ok("null"));
  EXPECT_EQ(call("crash_check"), ok(R"({"ts":")" + STALL3 + R"(","address":""})"));
  EXPECT_EQ(answer(STALL3, false, false), ok("null"));
  EXPECT_EQ(call("crash_check"), ok("null"));  // the other stalls wait for the next run

  // A new run: the state keeps what was declined, the limits start again.
  Ctx next;
  Dispatcher again{next, runtime};
  auto recorder = std::make_shared<Recorder>();
  ASSERT_TRUE(again.invoke("crash_check", nlohmann::json::object(), recorder, nullptr));
  EXPECT_EQ(recorder->wait(), ok(R"({"ts":")" + STALL2 + R"(","address":""})"));
}

TEST_F(CrashCommandsTest, CheckSendsWithoutAskingOncePerRun) {
  world.write_file(LOG, "=== 2025-03-01 21:14:05 access violation at 0x5B2 = samp.dll+0x5b2\n"
                        "=== 2025-03-01 22:00:00 fatal exception = gta_sa.exe+0x10\n");
  ASSERT_TRUE(update_state([](Saved& s) { s.crash_always = true; }));
  statuses = {500, 500};
  EXPECT_EQ(call("crash_check"), ok("null"));
  // With the choice saved, one check uploads both crashes, newest first, and has nothing left to
  // ask.
  EXPECT_EQ(sent_keys(), (std::vector<std::string>{"2025-03-01 22:00:00", "2025-03-01 21:14:05"}));
  EXPECT_EQ(load_state().crash_attempts, (std::map<std::string, std::uint32_t>{{AV, 1}, {FATAL, 1}}));
  // Both failed, yet this run does not send them again.
  EXPECT_EQ(call("crash_check"), ok("null"));
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(CrashCommandsTest, CheckWithoutFolderOrLogAnswersNull) {
  // The folder is saved and the log is empty here; below it is the other way round, so each cause
  // is tested alone.
  world.write_file(LOG, "");
  EXPECT_EQ(call("crash_check"), ok("null"));
  ASSERT_TRUE(update_state([](Saved& s) { s.gta_dir.reset(); }));
  world.write_file(LOG, LOG_TEXT);
  EXPECT_EQ(call("crash_check"), ok("null"));
}

TEST_F(CrashCommandsTest, SetCrashAlwaysSavesTheChoice) {
  EXPECT_EQ(call("set_crash_always", {{"on", true}}), ok("null"));
  EXPECT_TRUE(load_state().crash_always);
  EXPECT_EQ(call("set_crash_always", {{"on", false}}), ok("null"));
  EXPECT_FALSE(load_state().crash_always);
}

TEST(CrashPromptState, PendingFilterHonoursKeysAndBareStamps) {
  // at(0) throws when the parser finds no entry, so the rows below run on a parsed crash.
  const crash::CrashEntry av = crash::parse_log("=== 2025-03-01 21:14:05 access violation at 1 = a.dll+0x1").at(0);
  const std::string key = crash::entry_key(av);
  // A crash stops being pending when done holds its key or its bare stamp, or when its count
  // reaches 3; a count of 2 still leaves it pending.
  const struct {
    std::vector<std::string> done;
    std::map<std::string, std::uint32_t> attempts;
    bool pending;
  } cases[] = {
      {{}, {}, true},
      {{key}, {}, false},
      {{av.ts}, {}, false},
      {{}, {{key, 2}}, true},
      {{}, {{key, 3}}, false},
      {{}, {{av.ts, 3}}, false},
      {{}, {{key, 1}, {av.ts, 3}}, true},  // the key's own count wins
  };
  for (const auto& c : cases) {
    Saved s;
    s.crash_done = c.done;
    s.crash_attempts = c.attempts;
    EXPECT_EQ(crash_pending_filter(s, av), c.pending);
  }
  Saved s;
  for (int i = 0; i < 60; ++i) s.crash_done.push_back("k" + std::to_string(i));
  // This one key among 61 marks the av as done; the sixty fillers match no entry.
  s.crash_done.push_back(key);
  const std::vector<crash::CrashEntry> all{av};
  settle_crash_state(s, all);  // nothing pending: everything forgotten
  EXPECT_TRUE(s.crash_done.empty());
  EXPECT_EQ(s.crash_last, av.ts);
  Saved busy;
  for (int i = 0; i < 60; ++i) busy.crash_done.push_back("k" + std::to_string(i));
  settle_crash_state(busy, all);  // the av is still pending: only the list is cut
  // Sixty keys are cut to fifty by dropping the oldest, k0 to k9, so k10 is now in front.
  ASSERT_EQ(busy.crash_done.size(), 50u);
  EXPECT_EQ(busy.crash_done.front(), "k10");
  EXPECT_EQ(busy.crash_last, "");
}

}  // namespace
}  // namespace ruvo::commands
