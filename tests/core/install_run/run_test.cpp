// The install run: free space, the player's messages and the launch report's codes for every
// way it fails, and the throttled progress events.
#include <fmt/format.h>

#include "hash/hash.h"
#include "install/install_run.h"
#include "install/plan.h"
#include "install/store.h"
#include "install/workers.h"
#include "install_fixture.h"

namespace ruvo::test {
namespace {

using commands::InstallFailure;
using fault::FaultTag;
using install::PlanItem;
using namespace std::chrono_literals;
namespace fs = os::fs;

// Fixture for the run_install_with tests. Each test builds a plan, lets the HTTPS test server
// answer or injects a file system fault, then compares the returned message and code with what the
// player and the launch report get. The sink records progress events, and log_text() shows the raw
// details that are kept out of the player's message.
class RunTest : public InstallTest {
 protected:
  // The default argument stands for free space that cannot be read, so tests that are not about
  // space pass the check whatever the test machine has. A number makes the check compare against
  // exactly that many megabytes.
  commands::InstallRunOptions options(std::optional<std::uint64_t> free_mb = std::nullopt) {
    commands::InstallRunOptions o;
    // A 1 ms delay lets faults that are retried run through all their attempts without slowing the
    // tests.
    o.policy = quick_policy(1ms);
    o.files_base = server.base_url();
    // The value is captured by copy because the callback runs after this function has returned. It
    // ignores the path it is asked about.
    o.free_space = [free_mb](std::string_view) { return free_mb; };
    return o;
  }
  std::expected<void, InstallFailure> run_install(const install::InstallPlan& plan,
                                                  const commands::InstallRunOptions& o) {
    // The sink is the fixture's own, so a test can read the events after the run has returned.
    return commands::run_install_with(sink, GTA, plan, o);
  }
  std::expected<void, InstallFailure> run_install(const install::InstallPlan& plan) {
    return run_install(plan, options());
  }
  // A plan of one file that the server answers with `reply`.
  install::InstallPlan failing_plan(const Reply& reply, std::string path = "RUVO/bin/a.dll") {
    // The entry's size and hash come from content(4000, 1). A reply with the same bytes is
    // therefore right, and one with another seed has the right length but the wrong hash.
    const auto item = entry_for(path, content(4000, 1));
    server.serve("/client/" + path, reply);
    return {PlanItem::fetch(item)};
  }

  RecordingSink sink;
};

// A started megabyte counts as a whole one, and 500 are added on top: 1'048'576 bytes are exactly
// 1 MB and give 501, one byte more gives 2 MB and 502. An empty download still needs the 500.
TEST(InstallSpace, NeedIsWholeMegabytesRoundedUpPlusMargin) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 500}, {1, 501}, {1'048'576, 501}, {1'048'577, 502}, {10 * 1'048'576, 510}};
  for (const auto& [bytes, need] : cases) {
    EXPECT_EQ(commands::install_space_needed_mb(bytes), need) << bytes;
  }
}

// The space check runs before anything is requested or created. Bytes already on disk in a partial
// download are not asked for a second time.
TEST_F(RunTest, FreeSpaceCheckComesFirst) {
  const std::string bytes = content(3 * 1'048'576 + 5, 2);
  const auto item = entry_for("big.img", bytes);
  serve(item, bytes);
  // A partial download already holds 2 MiB: 1 MiB + 5 bytes remain, 502 MB needed.
  world.write_file(part("big.img"), bytes.substr(0, 2 * 1'048'576));
  const install::InstallPlan plan = {PlanItem::fetch(item)};

  // One megabyte short of the 502 needed. Counting the whole file instead of the remainder would
  // give 3 MB + 5 bytes, rounded up to 4, and so 504 in the message.
  auto result = run_install(plan, options(501));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (InstallFailure{fault::no_space_text(502, 501), "dl_no_space"}));
  EXPECT_NE(result.error().message.find("502MB"), std::string::npos);
  EXPECT_NE(result.error().message.find("501MB"), std::string::npos);
  EXPECT_TRUE(server.requests().empty());
  // The run's own folder is not there yet, so the refusal came before the write probe as well.
  EXPECT_FALSE(exists("RUVO"));

  EXPECT_TRUE(run_install(plan, options(502)));  // equal passes
  EXPECT_EQ(read("big.img"), bytes);
}

// nullopt means unknown, not zero: a volume that cannot report its free space must not block an
// update.
TEST_F(RunTest, UnknownFreeSpaceDoesNotStopTheRun) {
  const auto item = entry_for("a.dat", "abc");
  serve(item, "abc");
  EXPECT_TRUE(run_install({PlanItem::fetch(item)}, options(std::nullopt)));
}

// Nothing is downloaded, so the need is 0 bytes plus the margin. 499 is refused and 500 passes,
// the same inclusive limit as for downloads.
TEST_F(RunTest, RemovalsOnlyNeedFiveHundredMegabytes) {
  const install::InstallPlan plan = {PlanItem::remove("x.dll")};
  auto result = run_install(plan, options(499));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (InstallFailure{fault::no_space_text(500, 499), "dl_no_space"}));
  // x.dll neither exists nor is recorded, and removing it still counts as success.
  EXPECT_TRUE(run_install(plan, options(500)));
}

TEST_F(RunTest, TheVolumesRealFreeSpaceIsAskedByDefault) {
  auto o = options();
  // Without a callback the run asks the volume that holds the GTA folder.
  o.free_space = nullptr;
  // More than any test machine has free.
  const manifest::Entry huge{"huge.img", std::uint64_t{1} << 55, std::string(64, 'a'),
                             manifest::EntryKind::file};
  auto result = run_install({PlanItem::fetch(huge)}, o);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "dl_no_space");
  // 2^55 bytes are 2^35 whole megabytes, so the message must name 34359738868 MB. This also shows
  // that the sum is done in 64 bits.
  EXPECT_NE(result.error().message.find(std::to_string((std::uint64_t{1} << 35) + 500) + "MB"),
            std::string::npos);

  // When the free space cannot be read, the check is skipped (and logged).
  fs::inject_fault(fs::FaultOp::Metadata, std::string(GTA), os::win::kAccessDenied, 1);
  const auto item = entry_for("a.dat", "abc");
  serve(item, "abc");
  // The same options failed for the huge file above. Here the query itself fails, so the run goes
  // on as it does with nullopt.
  EXPECT_TRUE(run_install({PlanItem::fetch(item)}, o));
  EXPECT_NE(log_text().find("GetDiskFreeSpaceExW failed: "), std::string::npos);
}

// Each way a download can fail maps to one code for the launch report and one text for the player.
// 403 and 404 have codes of their own, the tested 5xx status falls under a shared one, and 418
// lands in the group for other statuses.
TEST_F(RunTest, DownloadFailuresGiveTheirMessageAndCode) {
  struct Case {
    const char* name;
    Reply reply;
    std::string_view code;
    fault::DownloadFaultKind kind;
  };
  // The same bytes that failing_plan() lists, so the short reply is wrong only in where it ends.
  // The "wrong" reply has the listed length and differs only in content.
  const std::string bytes = content(4000, 1);
  const Case cases[] = {
      {"403", Reply{.status = 403}, "dl_http_403", fault::http(403)},
      {"404", Reply{.status = 404}, "dl_http_404", fault::http(404)},
      {"418", Reply{.status = 418}, "dl_http_other", fault::http(418)},
      {"503", Reply{.status = 503}, "dl_http_5xx", fault::http(503)},
      {"short", Reply{.body = bytes, .close_after = 100}, "dl_truncated",
       fault::kind(FaultTag::Truncated)},
      {"wrong", Reply{.body = content(4000, 2)}, "dl_hash", fault::kind(FaultTag::Hash)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new path for each case keeps an earlier case's log line from satisfying the search below,
    // because the path is part of the text searched for.
    const std::string path = "RUVO/bin/f" + std::to_string(n++) + ".dll";
    auto result = run_install(failing_plan(c.reply, path));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
    // The arguments are the number of failed files, the first one's path, its fault and the clock
    // flag, which is off here.
    EXPECT_EQ(result.error().message, fault::install_failure_text(1, path, c.kind, false));
    EXPECT_NE(log_text().find(fmt::format("update failed: 1 file(s), first {} fault={} raw=",
                                          path, fault::to_string(c.kind))),
              std::string::npos);
  }
}

// Operating system errors during a download are sorted by error number into the report's codes. A
// number without a class of its own, such as the device error, becomes dl_other.
TEST_F(RunTest, FileSystemFailuresOfDownloadsGiveTheirCode) {
  struct Case {
    const char* name;
    fs::FaultOp op;
    std::int32_t code;
    std::string_view machine;
  };
  const Case cases[] = {
      {"disk full", fs::FaultOp::Write, os::win::kDiskFull, "dl_no_space"},
      {"locked", fs::FaultOp::Rename, os::win::kAccessDenied, "dl_access"},
      {"too long", fs::FaultOp::CreateDir, os::win::kFilenameExcedRange, "dl_path_too_long"},
      {"device", fs::FaultOp::Open, os::win::kIoDevice, "dl_other"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "RUVO\\d" + std::to_string(n++);
    const std::string rel = folder + "\\a.dll";
    const std::string bytes = content(2000, n);
    const auto item = entry_for(rel, bytes);
    // The plan uses backslashes but the server is asked with forward slashes. For "RUVO\\d0" the
    // first four characters give RUVO and those from the fifth on give d0, so the address is
    // /client/RUVO/d0/a.dll.
    server.serve_file("/client/" + folder.substr(0, 4) + "/" + folder.substr(5) + "/a.dll", bytes);
    // The fault must sit on the path that the operation really touches: directories are made for
    // the target, the rename is matched by its destination, and opening and writing happen on the
    // part file.
    const std::string where = c.op == fs::FaultOp::CreateDir ? gta(folder)
                              : c.op == fs::FaultOp::Rename  ? gta(rel)
                                                             : part(rel);
    fs::inject_fault(c.op, where, c.code, -1);
    // The fault was set with -1 and stays until it is cleared, so neither a retry nor a repeated
    // rename can get past it.
    auto result = run_install({PlanItem::fetch(item)});
    // Cleared before the checks, because a failing ASSERT leaves the test at once and would skip
    // any cleanup after it.
    fs::clear_faults();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.machine);
  }
}

// Both failures happen before any HTTP status exists: nobody listening, and a certificate that the
// client does not accept.
TEST_F(RunTest, ConnectionAndTlsFailures) {
  auto o = options();
  {
    // The server is destroyed at the end of this block. Its address stays valid text but nothing
    // listens there any more, so connecting fails.
    HttpServer closed;
    o.files_base = closed.base_url();
  }
  // failing_plan() registers its reply on the fixture's server, which this run never contacts,
  // because files_base points elsewhere.
  auto result = run_install(failing_plan(Reply{}), o);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "dl_connect");

  HttpServer untrusted(HttpServer::Tls::Untrusted);
  untrusted.serve("/client/RUVO/bin/a.dll", Reply{});
  o.files_base = untrusted.base_url();
  // The flag is global and read when the message is built. It is on here to show that a TLS fault
  // does not get the general clock sentence even then.
  commands::CLOCK_AHEAD = true;
  result = run_install(failing_plan(Reply{}), o);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "dl_tls");
  EXPECT_EQ(result.error().message,
            fault::install_failure_text(1, "RUVO/bin/a.dll", fault::kind(FaultTag::Tls), true));
  EXPECT_EQ(result.error().message.find("PC 의 날짜와 시간이 맞는지 확인하세요 (Windows"),
            std::string::npos);
}

// The counterpart of the TLS case above: with the same flag, an ordinary HTTP failure does get the
// sentence that tells the player to check the date and time.
TEST_F(RunTest, ClockHintFollowsTheFlag) {
  commands::CLOCK_AHEAD = true;
  auto result = run_install(failing_plan(Reply{.status = 404}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            fault::install_failure_text(1, "RUVO/bin/a.dll", fault::http(404), true));
  EXPECT_NE(result.error().message.find("PC 의 날짜와 시간이 맞는지 확인하세요 (Windows"),
            std::string::npos);
}

// Nothing is served for these files, so each one ends in a 404. Three stay below the five failed
// files at which the workers cancel the run, so all three are tried and the count in the message
// is exact.
TEST_F(RunTest, ManyFailuresNameTheCountAndTheFirst) {
  install::InstallPlan plan;
  for (int i = 0; i < 3; ++i) {
    plan.push_back(PlanItem::fetch(entry_for("f" + std::to_string(i), content(100, i))));
  }
  auto result = run_install(plan);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("파일 3개"), std::string::npos);
  EXPECT_EQ(result.error().code, "dl_http_404");
}

// Three failures outside the download itself, in the order the test goes through them: the write
// probe, a removal refused by the system, and a removal refused by the path check.
TEST_F(RunTest, WriteProbeAndOtherFileErrors) {
  const auto item = entry_for("a.dat", "abc");
  serve(item, "abc");
  // The fault applies once and hits the creation of RUVO, so the run stops at its write probe. The
  // message then names the GTA folder instead of a single file.
  fs::inject_fault(fs::FaultOp::CreateDir, gta("RUVO"), os::win::kAccessDenied, 1);
  auto result = run_install({PlanItem::fetch(item)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            (InstallFailure{"설치 실패: GTA 폴더에 쓸 수 없습니다. " +
                                fault::kind_message(fault::kind(FaultTag::Access), ""),
                            "dl_access"}));
  EXPECT_NE(log_text().find("update failed: not writable: "), std::string::npos);
  // The probe's own text reaches only the log.
  EXPECT_EQ(result.error().message.find("os error"), std::string::npos);

  // A removal that fails with an OS error: classed by its code.
  write("old.dll", "x");
  // The record lists both paths before their removals run. For old.dll the size and hash match the
  // file just written, so it counts as the installer's own unchanged file.
  ASSERT_TRUE(install::save_installed({0, {{"old.dll", {1, sha256_hex("x")}}, {"..\\up", {1, "0"}}}}, GTA));
  fs::inject_fault(fs::FaultOp::Remove, gta("old.dll"), os::win::kSharingViolation, 1);
  // A sharing violation is classed as Access, like the denied access above, but the text lacks the
  // sentence about the folder not being writable.
  result = run_install({PlanItem::remove("old.dll")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            (InstallFailure{"설치 실패: " + fault::kind_message(fault::kind(FaultTag::Access), ""),
                            "dl_access"}));
  EXPECT_NE(log_text().find("update failed: io fault=Access raw="), std::string::npos);

  // Without an OS error number: Other.
  result = run_install({PlanItem::remove("..\\up")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            (InstallFailure{"설치 실패: " + fault::kind_message(fault::kind(FaultTag::Other), ""),
                            "dl_other"}));
  EXPECT_NE(log_text().find("update failed: io fault=Other raw=unsafe path: ..\\up"),
            std::string::npos);
}

// A link or junction where the run would read, write or delete: the player is told which
// entry of the GTA folder it is, and nothing outside is touched.
TEST_F(RunTest, ALinkInTheWayIsNamed) {
  constexpr std::string_view text =
      "설치 실패: GTA 폴더 안에 링크(심볼릭 링크나 정션)가 있어 멈췄습니다 ({}). 그 링크를 지운 뒤 "
      "다시 시도하세요.";
  struct Case {
    std::string_view link;    // relative to the GTA folder
    bool to_folder;           // the link points to a folder, else to a file
    std::string_view listed;  // "" or the path installed.json records before the run
    install::InstallPlan plan;
    std::string code;
  };
  const auto a_dat = entry_for("a.dat", "abc");
  const auto bin_dll = entry_for("RUVO/bin/a.dll", "dll");
  serve(a_dat, "abc");
  serve(bin_dll, "dll");
  const std::vector<Case> cases = {
      // Listed for removal: every later update would stop here.
      {"old.dll", false, "old.dll", {PlanItem::remove("old.dll")}, "dl_other"},
      {"RUVO", true, "", {PlanItem::fetch(a_dat)}, ""},
      {"RUVO\\installed.json", false, "", {PlanItem::fetch(a_dat)}, ""},
      {"RUVO\\bin", true, "", {PlanItem::fetch(bin_dll)}, "dl_access"},
      {"a.dat", false, "", {PlanItem::fetch(a_dat)}, "dl_access"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    // A folder of its own for each case, so that a file left by one case cannot hide or cause a
    // failure in the next.
    const std::string outside = "C:\\Outside" + std::to_string(++n);
    world.write_file(outside + "\\keep", "outside");
    if (!c.listed.empty()) {
      ASSERT_TRUE(
          install::save_installed({0, {{std::string(c.listed), {1, sha256_hex("x")}}}}, GTA));
    }
    // For a link such as RUVO\\bin the folder RUVO has to exist first, or the link could not be
    // created.
    ASSERT_TRUE(fs::create_dir_all(fs::parent(gta(c.link))));
    ASSERT_TRUE(fs::create_symlink(c.to_folder ? outside : outside + "\\keep", gta(c.link)));

    const auto result = run_install(c.plan);
    ASSERT_FALSE(result);
    // The placeholder is filled with the link's path relative to the GTA folder, even when the
    // plan names a file below it: fetching RUVO/bin/a.dll names RUVO\\bin.
    EXPECT_EQ(result.error().message, fmt::format(fmt::runtime(text), c.link));
    // The code is empty when the link lies on the way to the installed.json record, as with an
    // unreadable record. Links met at a target give dl_access, and the removal gives dl_other.
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(world.read_file(outside + "\\keep"), "outside");
    const auto outside_files = fs::read_dir(outside);
    ASSERT_TRUE(outside_files);
    // Only "keep" may be there. A second entry would mean that a probe, a record or a download had
    // gone through the link.
    EXPECT_EQ(outside_files->size(), 1u);

    // This deletes the link itself, not what it points to. RUVO goes next, so that the record of
    // one case does not reach the following one.
    ASSERT_TRUE(fs::remove_file(gta(c.link)));
    ASSERT_TRUE(fs::remove_dir_all(gta("RUVO")) || !exists("RUVO"));
  }
}

// A record that cannot be parsed stops the run before any request. Its own error text goes to the
// player unchanged, and the code stays empty.
TEST_F(RunTest, UnreadableRecordStopsWithItsOwnText) {
  write("RUVO\\installed.json", "{not json");
  const auto item = entry_for("a.dat", "abc");
  serve(item, "abc");
  auto result = run_install({PlanItem::fetch(item)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "");
  EXPECT_EQ(result.error().message, install::load_installed(GTA).error().text());
  EXPECT_TRUE(server.requests().empty());
}

// After the install the run opens the files it has just written. One that cannot be opened is
// reported as removed by an antivirus, with a code of its own.
TEST_F(RunTest, FileGoneRightAfterTheInstallIsBlamedOnTheAntivirus) {
  const std::string bytes = content(2000, 3);
  const auto item = entry_for("RUVO/bin/hook.dll", bytes);
  serve(item, bytes);
  // The download opens the part file and renames it into place, so this single fault on the target
  // is still unused when the check after the install opens it.
  fs::inject_fault(fs::FaultOp::Open, gta("RUVO\\bin\\hook.dll"), os::win::kAccessDenied, 1);
  auto result = run_install({PlanItem::fetch(item)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            (InstallFailure{fault::antivirus_removed_text("RUVO\\bin\\hook.dll"), "av_removed"}));
  EXPECT_NE(log_text().find(
                "antivirus: 1 file(s) written by this update are gone, first RUVO/bin/hook.dll"),
            std::string::npos);
  // The install itself was complete and recorded.
  EXPECT_TRUE(install::load_installed(GTA)->files.contains("RUVO\\bin\\hook.dll"));
}

// The five sizes run from 300'000 to 300'004 bytes, so all_total is 1'500'010 in each event from
// the first on.
TEST_F(RunTest, ProgressEventsOfARealRun) {
  install::InstallPlan plan;
  std::uint64_t total = 0;
  for (int i = 0; i < 5; ++i) {
    const std::string bytes = content(300'000 + i, i);
    const auto item = entry_for("f" + std::to_string(i), bytes);
    serve(item, bytes);
    plan.push_back(PlanItem::fetch(item));
    total += bytes.size();
  }
  ASSERT_TRUE(run_install(plan));
  const auto events = sink.events();
  ASSERT_FALSE(events.empty());
  std::uint32_t last_files = 0;
  for (const auto& e : events) {
    EXPECT_EQ(e.name, "install://progress");
    EXPECT_EQ(e.payload["all_total"], total);
    EXPECT_EQ(e.payload["files_total"], 5u);
    // Several workers report at once, yet the number of finished files must not go backwards from
    // one event to the next.
    EXPECT_GE(e.payload["files_done"].get<std::uint32_t>(), last_files);
    last_files = e.payload["files_done"];
  }
  // Every finished file is announced.
  EXPECT_EQ(last_files, 5u);
  // The last file to finish sends an event at once, so the final event carries the full sum and
  // the progress bar does not stop short.
  EXPECT_EQ(events.back().payload["all_done"], total);
}

// The time is passed in with each call, so the test walks through exact moments without sleeping.
// The steps build on each other and their order matters.
TEST(InstallProgress, ThrottledToOneEventPer100msUnlessAFileFinishes) {
  RecordingSink sink(false);  // failed emissions are ignored
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  // 300 is the total of both files' bytes, 100 for a and 200 for b, and 2 is the number of files.
  auto state = commands::install_progress_state(300, 2, t0);
  struct Step {
    std::chrono::milliseconds at;
    install::ProgressEvent event;
    bool emitted;
  };
  const Step steps[] = {
      {0ms, {"a", 10, 100}, true},     // the first report always goes out
      {50ms, {"a", 20, 100}, false},   // too soon
      {99ms, {"b", 10, 200}, false},   // still too soon
      {100ms, {"b", 20, 200}, true},   // 100 ms after the last event
      {120ms, {"a", 100, 100}, true},  // a finished file goes out at once
      {130ms, {"b", 30, 200}, false},
      {131ms, {"a", 100, 100}, false},  // the same file again finishes nothing
      {250ms, {"b", 40, 200}, true},
  };
  std::size_t expected = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at.count());
    commands::emit_install_progress(state, sink, s.event, t0 + s.at);
    expected += s.emitted ? 1 : 0;
    // The count is checked after each step, so a wrong emission is reported at the step that
    // caused it. ASSERT stops there because later counts would be off as well.
    ASSERT_EQ(sink.events().size(), expected);
  }
  const auto events = sink.events();
  // At 120 ms a has 100 bytes and b has 20, which gives 120. Only 20 ms had passed since the
  // previous event, but a just finished. The recorded JSON object sorts its keys by name.
  EXPECT_EQ(events[2].payload.dump(),
            R"({"all_done":120,"all_total":300,"done":100,"file":"a","files_done":1,"files_total":2,"total":100})");
  // a stays at 100 and b has reached 40. The repeated report of a at 131 ms added neither bytes
  // nor a finished file.
  EXPECT_EQ(events[3].payload["all_done"], 140);
}

// Counts that are not set are left out of the JSON instead of being written as null. to_json()
// keeps the keys in the order shown, unlike the sorted payload recorded above.
TEST(InstallProgress, PayloadWithoutFileCounts) {
  commands::InstallProgressPayload payload{"pak", 5, 10, 5, 10, std::nullopt, std::nullopt};
  EXPECT_EQ(payload.to_json().dump(),
            R"({"file":"pak","done":5,"total":10,"all_done":5,"all_total":10})");
}

}  // namespace
}  // namespace ruvo::test
