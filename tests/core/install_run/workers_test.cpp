// The download workers against a real loopback file server and a temporary GTA folder.
#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "install_fixture.h"

namespace ruvo::test {
namespace {

using fault::FaultTag;
using namespace std::chrono_literals;
namespace fs = os::fs;

// The tests call the fixture's run(), which gives the list to the workers and returns the number
// of finished files and the failures. They then look at what it left behind: requests on the
// server, part and target files on disk, the record in installed, the progress events, and the
// counters in shared. Where a test calls run() twice, the second call goes on from the files the
// first one left.
class WorkersTest : public InstallTest {};

// With nothing to do, not even the RUVO folder is created.
TEST_F(WorkersTest, EmptyListStartsNothing) {
  const auto outcome = run({});
  EXPECT_EQ(outcome.finished, 0u);
  EXPECT_TRUE(outcome.failures.empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(exists("RUVO"));
}

TEST_F(WorkersTest, TwentyFilesNeverMoreThanEightRequestsAtOnce) {
  std::atomic<int> in_flight{0};
  std::atomic<int> peak{0};
  std::vector<manifest::Entry> items;
  for (int i = 0; i < 20; ++i) {
    const std::string bytes = content(3000 + i, i);
    items.push_back(entry_for("data/f" + std::to_string(i) + ".bin", bytes));
    // The counters are captured by reference and outlive the run. The bytes are copied, because
    // the loop's string is gone by the time the server answers.
    server.on("/client/data/f" + std::to_string(i) + ".bin", [&, bytes](const Logged& request) {
      const int now = ++in_flight;
      int seen = peak.load();
      // Raises peak to now unless another thread has already stored more. A failed exchange
      // reloads seen, so the condition is tested again with the fresh value and no higher peak is
      // overwritten.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      // Holding each request open makes those sent together overlap. With eight workers the 20
      // files take three rounds of 8, 8 and 4.
      std::this_thread::sleep_for(400ms);
      --in_flight;
      return file_reply(request, bytes);
    });
  }
  const auto outcome = run(items);
  EXPECT_EQ(outcome.finished, 20u);
  EXPECT_TRUE(outcome.failures.empty());
  EXPECT_EQ(server.requests().size(), 20u);
  // The server could take 32 at once: eight is the workers' own limit, and they use it
  // (a slow TLS handshake, as under a sanitizer, may keep one or two from overlapping).
  EXPECT_LE(peak.load(), 8);
  EXPECT_GE(peak.load(), 6);
  for (int i = 0; i < 20; ++i) {
    const std::string rel = "data\\f" + std::to_string(i) + ".bin";
    EXPECT_EQ(read(rel), content(3000 + i, i));
    // The record's keys use backslashes although the manifest lists the path with forward slashes.
    // Looking up data/f0.bin here would find nothing.
    EXPECT_EQ(installed.files.at(rel), (install::InstalledFile{items[i].size, items[i].sha256}));
    EXPECT_FALSE(part_exists(rel));
  }
}

// With fewer items than the limit there is one worker per item, so all three requests must
// overlap.
TEST_F(WorkersTest, ThreeItemsUseThreeWorkers) {
  std::atomic<int> in_flight{0};
  std::atomic<int> peak{0};
  std::vector<manifest::Entry> items;
  for (int i = 0; i < 3; ++i) {
    const std::string bytes = content(100, i);
    items.push_back(entry_for("f" + std::to_string(i), bytes));
    server.on("/client/f" + std::to_string(i), [&, bytes](const Logged& request) {
      const int now = ++in_flight;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      // Long enough for the other two requests to arrive while the first is still counted.
      std::this_thread::sleep_for(300ms);
      --in_flight;
      return file_reply(request, bytes);
    });
  }
  EXPECT_EQ(run(items).finished, 3u);
  EXPECT_EQ(peak.load(), 3);
}

// A piece shorter than the listed size is taken as the beginning of the file, and the request asks
// only for the rest. Whether it really was the beginning shows in the hash of the whole file.
TEST_F(WorkersTest, GoodPartialResumesFromItsLength) {
  const std::string bytes = content(200'000, 1);
  const auto item = entry_for("RUVO/bin/client.dll", bytes);
  serve(item, bytes);
  world.write_file(part("RUVO\\bin\\client.dll"), bytes.substr(0, 70'000));

  const auto outcome = run({item});
  ASSERT_TRUE(outcome.failures.empty()) << outcome.failures[0].raw;
  const auto requests = requests_for("RUVO/bin/client.dll");
  ASSERT_EQ(requests.size(), 1u);
  // 70'000 bytes are on disk, numbered 0 to 69'999, so the first missing one is 70'000.
  EXPECT_EQ(requests[0].header("Range"), "bytes=70000-");
  // The version in the address is the first 16 characters of the listed hash, so the address
  // changes whenever the content does.
  EXPECT_EQ(requests[0].target.substr(requests[0].target.find('?')),
            "?v=" + item.sha256.substr(0, 16));
  EXPECT_EQ(read("RUVO\\bin\\client.dll"), bytes);
  EXPECT_FALSE(part_exists("RUVO\\bin\\client.dll"));
  EXPECT_EQ(installed.files.at("RUVO\\bin\\client.dll").sha256, item.sha256);
  // The sink reports from where the piece ended, and the collector closes with the size.
  ASSERT_FALSE(progress.empty());
  EXPECT_GT(progress.front().done, 70'000u);
  EXPECT_EQ(progress.back(), (install::ProgressEvent{item.path, item.size, item.size}));
}

// A piece of full size is hashed before anything is sent. When it is right, only the rename is
// left, and it replaces the old file.
TEST_F(WorkersTest, CompleteRightPartialIsPutInPlaceWithoutARequest) {
  const std::string bytes = content(5000, 2);
  const auto item = entry_for("a.dat", bytes);
  write("a.dat", "old");
  world.write_file(part("a.dat"), bytes);
  EXPECT_EQ(run({item}).finished, 1u);
  // The file is not registered on the server, so a request would also have failed with a 404.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(read("a.dat"), bytes);
}

// The size alone does not prove a piece good. A wrong one is deleted and the file is fetched from
// the start within the same attempt, without a delay and without using up a retry.
TEST_F(WorkersTest, FullSizeWrongPartialStartsOverAtOnce) {
  const std::string bytes = content(5000, 3);
  const auto item = entry_for("a.dat", bytes);
  serve(item, bytes);
  world.write_file(part("a.dat"), content(5000, 99));
  const auto started = std::chrono::steady_clock::now();
  // A long retry delay shows that the restart does not wait.
  const auto outcome = run({item}, quick_policy(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  ASSERT_TRUE(outcome.failures.empty());
  const auto requests = requests_for("a.dat");
  // One request without a Range header: the bad piece was found by its hash on disk, not by a
  // download that was added to it.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].header("Range").has_value());
  EXPECT_EQ(read("a.dat"), bytes);
  EXPECT_NE(log_text().find("download a.dat resumed piece rejected, starting over"),
            std::string::npos);
  EXPECT_EQ(log_text().find("download retry"), std::string::npos);
}

// The immediate restart is allowed once per file. Without that limit, a bad piece that cannot be
// deleted would be found again and again with no delay and no end. From the second time on it is
// an ordinary Hash failure that uses up the retries.
TEST_F(WorkersTest, RejectedPieceThatCannotBeDeletedRestartsOnlyOnce) {
  const std::string bytes = content(5000, 4);
  const auto item = entry_for("a.dat", bytes);
  serve(item, bytes);
  world.write_file(part("a.dat"), content(5000, 98));
  // The piece stays: every attempt finds it again.
  fs::inject_fault(fs::FaultOp::Remove, part("a.dat"), os::win::kSharingViolation, -1);
  const auto outcome = run({item}, quick_policy(5ms));
  ASSERT_EQ(outcome.failures.size(), 1u);
  EXPECT_EQ(outcome.failures[0].fault, fault::kind(FaultTag::Hash));
  EXPECT_EQ(outcome.failures[0].raw, "hash mismatch for a.dat");
  const std::string log = log_text();
  std::size_t restarts = 0;
  // Counts the occurrences by searching on from one character after the previous hit.
  for (auto at = log.find("resumed piece rejected"); at != std::string::npos;
       at = log.find("resumed piece rejected", at + 1)) {
    ++restarts;
  }
  EXPECT_EQ(restarts, 1u);
  EXPECT_NE(log.find("download retry 4/4 file=a.dat fault=Hash raw=hash mismatch for a.dat"),
            std::string::npos);
  // Each attempt found the full-size piece on disk and failed on its hash, so the server was never
  // asked.
  EXPECT_TRUE(server.requests().empty());
}

// Four things at the part path that cannot be continued. Each is removed, and the file comes with
// a single request for the whole of it.
TEST_F(WorkersTest, UnusablePartialsAreDeletedAndTheDownloadStartsFresh) {
  const std::string bytes = content(4000, 5);
  struct Case {
    const char* name;
    // An ASSERT inside one of these functions leaves only that function, not the test. The checks
    // after the run would then show that the case was not set up.
    std::function<void(const std::string&)> make;
  };
  const std::string outside = world.root() + "/outside.bin";
  const Case cases[] = {
      {"longer than listed", [&](const std::string& p) { world.write_file(p, bytes + "x"); }},
      {"empty", [&](const std::string& p) { world.write_file(p, ""); }},
      {"empty folder", [&](const std::string& p) { ASSERT_TRUE(fs::create_dir_all(p)); }},
      {"link to a file",
       [&](const std::string& p) {
         // These 100 bytes are the true beginning of the file. If the link were followed, they
         // would pass for a good piece and the request would carry a Range header.
         std::ofstream(outside) << bytes.substr(0, 100);
         ASSERT_TRUE(fs::create_symlink(outside, p));
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = "case" + std::to_string(n++) + ".bin";
    const auto item = entry_for(rel, bytes);
    serve(item, bytes);
    c.make(part(rel));
    const auto outcome = run({item});
    ASSERT_TRUE(outcome.failures.empty()) << outcome.failures[0].raw;
    const auto requests = requests_for(rel);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].header("Range").has_value());
    EXPECT_EQ(read(rel), bytes);
  }
  // The link was removed, never followed.
  std::ifstream kept(outside, std::ios::binary);
  // Writing through the link would have changed this file, which lies outside the GTA folder.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), bytes.substr(0, 100));
}

// The server ignores the range and sends all 80'000 bytes. They have to replace the 30'000 already
// there, since appending them would give 110'000. The same answer is used, so one request is
// enough.
TEST_F(WorkersTest, WholeFileAnswerToARangedRequestRestartsTheSink) {
  const std::string bytes = content(80'000, 6);
  const auto item = entry_for("a.dat", bytes);
  serve(item, bytes, RangeMode::Ignore);
  world.write_file(part("a.dat"), bytes.substr(0, 30'000));
  EXPECT_TRUE(run({item}).failures.empty());
  EXPECT_EQ(read("a.dat"), bytes);
  EXPECT_EQ(requests_for("a.dat").size(), 1u);
  // A restart reports 0 before the file grows again.
  EXPECT_NE(std::find(progress.begin(), progress.end(), install::ProgressEvent{"a.dat", 0, item.size}),
            progress.end());
}

// A 503 may pass, so the file is tried again after each of the policy's delays, and the piece on
// disk is kept for a later run.
TEST_F(WorkersTest, ServerErrorIsRetriedWithThePolicysDelaysAndKeepsThePart) {
  const auto item = entry_for("RUVO/data/x.bin", content(9000, 7));
  server.serve("/client/RUVO/data/x.bin", Reply{.status = 503});
  world.write_file(part("RUVO\\data\\x.bin"), content(9000, 7).substr(0, 1000));
  const install::RetryPolicy policy{{50ms, 100ms, 150ms, 200ms}, 5};
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = run({item}, policy);
  const auto took = std::chrono::steady_clock::now() - started;
  // The four delays add up to 50 + 100 + 150 + 200 = 500 ms. The upper limit only catches a run
  // that hangs.
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 5s);
  ASSERT_EQ(outcome.failures.size(), 1u);
  EXPECT_EQ(outcome.failures[0].fault, fault::http(503));
  EXPECT_EQ(outcome.failures[0].file, "RUVO/data/x.bin");
  EXPECT_EQ(outcome.failures[0].raw,
            "HTTP 503 for RUVO/data/x.bin?v=" + item.sha256.substr(0, 16));
  // One first attempt and four retries, one for each delay.
  EXPECT_EQ(requests_for("RUVO/data/x.bin").size(), 5u);
  EXPECT_EQ(world.read_file(part("RUVO\\data\\x.bin")), content(9000, 7).substr(0, 1000));
  const std::string log = log_text();
  for (int i = 1; i <= 4; ++i) {
    EXPECT_NE(log.find(fmt::format("download retry {}/4 file=RUVO/data/x.bin fault=Http(503) raw=HTTP 503 for", i)),
              std::string::npos);
  }
  EXPECT_NE(log.find("download failed file=RUVO/data/x.bin fault=Http(503) raw=HTTP 503 for"),
            std::string::npos);
  // The file counts once, after its last attempt, and not once for each 503.
  EXPECT_EQ(shared->failed.load(), 1u);
}

// A missing file will not appear by asking again, so a 404 is final. Its piece is of no more use
// and is deleted, while a 503 leaves it in place.
TEST_F(WorkersTest, NotFoundFailsAtOnceAndDeletesThePart) {
  const auto item = entry_for("a.dat", content(9000, 8));
  world.write_file(part("a.dat"), "piece");
  // No time is measured here. The single request and the log without a retry line show that the
  // delay was not used.
  const auto outcome = run({item}, quick_policy(1s));
  ASSERT_EQ(outcome.failures.size(), 1u);
  EXPECT_EQ(outcome.failures[0].fault, fault::http(404));
  EXPECT_EQ(requests_for("a.dat").size(), 1u);
  EXPECT_FALSE(part_exists("a.dat"));
  EXPECT_EQ(log_text().find("download retry"), std::string::npos);
}

// The fault decides two things: whether the file is tried again and whether the piece stays. Bytes
// that merely stop early can be continued, but bytes that are wrong or too many cannot.
TEST_F(WorkersTest, BodyFaultsAreClassifiedRetriedAndKeepOrDropThePart) {
  const std::string bytes = content(50'000, 9);
  struct Case {
    const char* name;
    Reply reply;
    fault::DownloadFaultKind fault;
    std::string raw;
    bool part_kept;
  };
  const Case cases[] = {
      {"short body", Reply{.body = bytes, .close_after = 20'000}, fault::kind(FaultTag::Truncated),
       "", true},
      {"longer body", Reply{.body = bytes + "zz"}, fault::kind(FaultTag::Hash),
       "download larger than the manifest size", false},
      {"other bytes", Reply{.body = content(50'000, 10)}, fault::kind(FaultTag::Hash),
       "hash mismatch for b.dat", false},
      {"429", Reply{.status = 429}, fault::http(429), "", false},
      {"403", Reply{.status = 403}, fault::http(403), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto item = entry_for("b.dat", bytes);
    server.serve("/client/b.dat", c.reply);
    // The server's list grows over all the cases, so only the difference belongs to this one.
    const auto before = server.requests().size();
    const auto outcome = run({item}, quick_policy(5ms));
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].fault, c.fault);
    // An empty text in the table means that the raw message is not compared for that case.
    if (!c.raw.empty()) {
      EXPECT_EQ(outcome.failures[0].raw, c.raw);
    }
    const bool retried = c.fault != fault::http(403);
    // 429 asks the client to wait and is retried like the body faults, which gives five requests.
    // 403 is final after one.
    EXPECT_EQ(server.requests().size() - before, retried ? 5u : 1u);
    // The table says what must be left. The part is then deleted, because the 20'000 bytes kept by
    // the first case would otherwise be resumed by the next.
    EXPECT_EQ(part_exists("b.dat"), c.part_kept);
    EXPECT_FALSE(exists("b.dat"));
    (void)fs::remove_file(part("b.dat"));
  }
}

// A body that stalls is a time-out: retried, with the bytes already on disk kept and the
// next request resuming after them.
TEST_F(WorkersTest, StalledBodyIsRetriedAndResumedFromThePart) {
  // The time-out is short so that the stall is noticed quickly. It has to be set before run()
  // starts the workers.
  stall_timeout = 300ms;
  const std::string bytes = content(80'000, 11);
  const auto item = entry_for("c.dat", bytes);
  server.on("/client/c.dat", [bytes](const Logged& request) {
    Reply reply = file_reply(request, bytes);
    // Only a request for the whole file stalls, after 30'000 bytes. The resumed request gets its
    // remaining 50'000 bytes without a pause.
    if (!request.header("Range")) reply.stall_after = 30'000;
    return reply;
  });
  const auto outcome = run({item}, quick_policy(5ms));
  ASSERT_TRUE(outcome.failures.empty()) << outcome.failures[0].raw;
  const auto requests = requests_for("c.dat");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].header("Range").has_value());
  // All the bytes received before the stall reached the disk, so the second request begins exactly
  // after them.
  EXPECT_EQ(requests[1].header("Range"), "bytes=30000-");
  EXPECT_EQ(read("c.dat"), bytes);
  EXPECT_NE(log_text().find("download retry 1/"), std::string::npos);
  EXPECT_NE(log_text().find("fault=Timeout"), std::string::npos) << log_text();
}

// A full disk would stop every other file too, so the first such failure ends the whole run
// without retries.
TEST_F(WorkersTest, DiskFullCancelsTheRunAtOnce) {
  std::vector<manifest::Entry> items;
  for (int i = 0; i < 30; ++i) {
    const std::string bytes = content(2000, 100 + i);
    items.push_back(entry_for("f" + std::to_string(i), bytes));
    server.on("/client/f" + std::to_string(i), [bytes](const Logged& request) {
      Reply reply = file_reply(request, bytes);
      // The delay keeps the other workers busy with their first file while f0 fails, so the cancel
      // comes before they could take another.
      reply.delay = 100ms;
      return reply;
    });
  }
  fs::inject_fault(fs::FaultOp::Open, part("f0"), os::win::kDiskFull, -1);
  const auto outcome = run(items, quick_policy(1s));
  ASSERT_FALSE(outcome.failures.empty());
  EXPECT_EQ(outcome.failures[0].fault, fault::kind(FaultTag::NoSpace));
  EXPECT_EQ(outcome.failures[0].file, "f0");
  EXPECT_EQ(outcome.failures.size(), 1u);
  EXPECT_TRUE(shared->cancel.load());
  // failed counts files towards the limit of five. A full disk does not need that limit, because
  // it cancels by itself.
  EXPECT_EQ(shared->failed.load(), 0u);  // NoSpace cancels; it is not counted
  // Only what was already under way finished; the rest was never asked for.
  EXPECT_LT(server.requests().size(), 10u);
  // f0 failed when its part file was opened, before a request was sent. The requests on the server
  // therefore all belong to files that finished.
  EXPECT_EQ(outcome.finished, server.requests().size());
}

// Single failures do not stop the others, but at the fifth failed file the run is given up.
TEST_F(WorkersTest, FifthFailedFileCancelsTheRest) {
  std::vector<manifest::Entry> items;
  for (int i = 0; i < 40; ++i) {
    items.push_back(entry_for("f" + std::to_string(i), content(100, i)));
    // The delay keeps several requests under way at once when the fifth failure is counted.
    server.serve("/client/f" + std::to_string(i), Reply{.status = 404, .delay = 50ms});
  }
  const auto outcome = run(items);
  EXPECT_TRUE(shared->cancel.load());
  EXPECT_GE(outcome.failures.size(), 5u);
  // Workers in the middle of an attempt finish it, none takes another item.
  EXPECT_LE(outcome.failures.size(), 5u + 7u);
  // A 404 is not retried, so each failed file stands for exactly one request, and the remaining
  // files were never asked for.
  EXPECT_EQ(server.requests().size(), outcome.failures.size());
  EXPECT_EQ(outcome.finished, 0u);
}

// Another program may hold the file open for a moment, so the rename is repeated instead of
// failing at once.
TEST_F(WorkersTest, SharingViolationOnRenameIsWaitedOut) {
  const std::string bytes = content(3000, 11);
  const auto item = entry_for("samp.dll", bytes);
  serve(item, bytes);
  write("samp.dll", "old");
  fs::inject_fault(fs::FaultOp::Rename, gta("samp.dll"), os::win::kSharingViolation, 3);
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = run({item});
  // Three refused renames take at least 750 ms, which is 250 ms of waiting for each on average.
  // The fourth one succeeds.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 750ms);
  EXPECT_TRUE(outcome.failures.empty());
  EXPECT_EQ(read("samp.dll"), bytes);
}

// When the lock does not go away, the rename is given up after at least two seconds. The download
// is not repeated, because the bytes are already complete and right.
TEST_F(WorkersTest, TargetThatStaysLockedFailsWithAccessAndKeepsTheCompletePart) {
  const std::string bytes = content(3000, 12);
  const auto item = entry_for("samp.dll", bytes);
  serve(item, bytes);
  write("samp.dll", "old");
  fs::inject_fault(fs::FaultOp::Rename, gta("samp.dll"), os::win::kSharingViolation, -1);
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = run({item});
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2000ms);
  ASSERT_EQ(outcome.failures.size(), 1u);
  EXPECT_EQ(outcome.failures[0].fault, fault::kind(FaultTag::Access));
  EXPECT_EQ(requests_for("samp.dll").size(), 1u);  // not retried
  EXPECT_EQ(read("samp.dll"), "old");
  // The complete piece has to survive the failure, since the next run depends on it.
  EXPECT_EQ(world.read_file(part("samp.dll")), bytes);
  // A file enters the record only once it is in place. Recording it earlier would claim a version
  // that is not on disk.
  EXPECT_TRUE(installed.files.empty());

  // The next run finds the complete piece and only renames it.
  fs::clear_faults();
  EXPECT_TRUE(run({item}).failures.empty());
  // Still the one request from the first run.
  EXPECT_EQ(requests_for("samp.dll").size(), 1u);
  EXPECT_EQ(read("samp.dll"), bytes);
}

// Windows does not replace a read-only file, so the flag must be off for the rename. A failed
// rename must leave the player's file as it was, with its old content and its flag.
TEST_F(WorkersTest, ReadOnlyTargetIsReplacedAndKeepsTheFlagWhenReplacingFails) {
  const std::string bytes = content(3000, 13);
  const auto item = entry_for("ro.dat", bytes);
  serve(item, bytes);
  write("ro.dat", "old");
  ASSERT_TRUE(fs::set_readonly(gta("ro.dat"), true));
  // This error is not waited out like a sharing violation: a single one already fails the file.
  fs::inject_fault(fs::FaultOp::Rename, gta("ro.dat"), os::win::kNotSameDevice, 1);
  auto outcome = run({item});
  ASSERT_EQ(outcome.failures.size(), 1u);
  EXPECT_EQ(read("ro.dat"), "old");
  EXPECT_TRUE(fs::symlink_metadata(gta("ro.dat"))->readonly);

  outcome = run({item});
  EXPECT_TRUE(outcome.failures.empty());
  EXPECT_EQ(read("ro.dat"), bytes);
}

// Three kinds of item that need no download. An existing resource belongs to the player and is
// left alone whatever its size and hash. An empty file is created directly, but its listed hash is
// still checked.
TEST_F(WorkersTest, ResourcesThatExistAreLeftAloneAndEmptyFilesNeedNoRequest) {
  write("models/gta3.img", "player's own");
  const auto res = entry_for("models/gta3.img", content(100, 14), manifest::EntryKind::res);
  const auto empty = entry_for("RUVO/empty.txt", "");
  auto wrong_empty = empty;
  wrong_empty.path = "RUVO/empty2.txt";
  // The size is 0 but the hash belongs to "x", so no empty file can match it.
  wrong_empty.sha256 = sha256_hex("x");
  const auto outcome = run({res, empty, wrong_empty}, quick_policy(1ms));
  EXPECT_TRUE(server.requests().empty());
  // The untouched resource counts as finished along with the empty file.
  EXPECT_EQ(outcome.finished, 2u);
  ASSERT_EQ(outcome.failures.size(), 1u);
  EXPECT_EQ(outcome.failures[0].raw, "hash mismatch for RUVO/empty2.txt");
  EXPECT_EQ(read("models\\gta3.img"), "player's own");
  // A file that was not written by the run does not enter the record, so it is not taken for one
  // of the installer's own.
  EXPECT_FALSE(installed.files.contains("models\\gta3.img"));
  EXPECT_TRUE(exists("RUVO\\empty.txt"));
  EXPECT_EQ(installed.files.at("RUVO\\empty.txt").sha256, sha256_hex(""));
}

// Both paths would end outside the GTA folder, one through "..", the other through a link. They
// are refused before a request is sent.
TEST_F(WorkersTest, UnsafePathsAndLinksAreRefusedWithoutRetry) {
  ASSERT_TRUE(fs::create_dir_all(world.root() + "/elsewhere"));
  ASSERT_TRUE(fs::create_symlink(world.root() + "/elsewhere", gta("linked")));
  const auto unsafe = entry_for("../escape.dll", "x");
  const auto linked = entry_for("linked/a.dll", "x");
  const auto outcome = run({unsafe, linked}, quick_policy(1s));
  ASSERT_EQ(outcome.failures.size(), 2u);
  // Two workers handle the items at the same time, so the failures may come in either order. They
  // are looked up by file name instead.
  std::map<std::string, install::Failure> by_file;
  for (const auto& f : outcome.failures) by_file[f.file] = f;
  EXPECT_EQ(by_file["../escape.dll"].fault, fault::kind(FaultTag::Other));
  EXPECT_EQ(by_file["../escape.dll"].raw, "unsafe path: ../escape.dll");
  EXPECT_EQ(by_file["linked/a.dll"].fault, fault::kind(FaultTag::Access));
  // A search backwards that may only match at position 0 tests how the text begins. The path that
  // follows the prefix is not compared.
  EXPECT_EQ(by_file["linked/a.dll"].raw.rfind("refusing symlink or junction: ", 0), 0u);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(world.root() + "/elsewhere/a.dll"));
}

// The workers write the record to disk after each full hundred, so a run that is broken off loses
// track of at most 99 finished files. What comes after the last hundred is left for the caller to
// save.
TEST_F(WorkersTest, RecordIsSavedAtEveryHundredthFinishedFile) {
  for (const int count : {99, 100, 199, 200}) {
    SCOPED_TRACE(count);
    (void)fs::remove_dir_all(std::string(GTA));
    ASSERT_TRUE(fs::create_dir_all(std::string(GTA)));
    // Each round needs an empty record in memory, as the folder was just emptied on disk. Entries
    // from the round before would otherwise be saved along with the new ones.
    installed = {};
    std::vector<manifest::Entry> items;
    // Empty files need no request, which keeps hundreds of them fast.
    for (int i = 0; i < count; ++i) items.push_back(entry_for("e" + std::to_string(i), ""));
    EXPECT_EQ(run(items).finished, static_cast<std::uint32_t>(count));
    auto saved = install::load_installed(GTA);
    // With 99 files nothing has been saved, so this also shows that a record that does not exist
    // loads as an empty one and not as an error.
    ASSERT_TRUE(saved);
    // The integer division drops the rest: 99 gives 0, 100 and 199 give 100, 200 gives 200.
    EXPECT_EQ(saved->files.size(), static_cast<std::size_t>(count / 100 * 100));
  }
}

// The log form puts file and raw in quotes and escapes quotes and backslashes inside them, so a
// path cannot be mistaken for the end of the field.
TEST_F(WorkersTest, FailureLogForm) {
  const install::Failure failure{fault::http(404), "a\\b\".dll", "HTTP 404 for a/b\".dll?v=1"};
  EXPECT_EQ(install::debug_string(failure),
            R"(Failure { fault: Http(404), file: "a\\b\".dll", raw: "HTTP 404 for a/b\".dll?v=1" })");
}

}  // namespace
}  // namespace ruvo::test
