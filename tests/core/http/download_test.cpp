// Streaming client files into sinks: fresh, resumed, restarted, and broken off.
#include <gtest/gtest.h>

#include <thread>

#include "http_fixture.h"

namespace ruvo {
namespace {

using fault::FaultTag;
using test::fault_of;
using test::HttpServer;
using test::Reply;

// The client file as it lies half-finished in the test world; partial() creates it and part()
// reads it back.
constexpr std::string_view PART = R"(C:\GTA\ruvo\bin\a b.dll.ruvo-part)";
// The same file as the client is asked for it and as the server knows it. The client adds
// "/client/", escapes the space and sends the query along, while the server is keyed by the bare
// path without a query. Error texts quote PATH exactly as given here.
constexpr std::string_view PATH = "ruvo/bin/a b.dll?v=0123456789abcdef";
constexpr std::string_view SERVED = "/client/ruvo/bin/a b.dll";

// Pairs one loopback server with one client built for it. Tests change the client's time-outs
// freely, since gtest builds a new fixture for each test.
class DownloadTest : public test::HttpTest {
 protected:
  // The base set-up has to come first, because it makes the world trust the test CA before a
  // client is built. A failed assertion here keeps gtest from running the test body.
  void SetUp() override {
    HttpTest::SetUp();
    auto made = http::files_client(server.base_url());
    ASSERT_TRUE(made.has_value());
    client = *made;
  }
  // A partial file holding `bytes`, and a sink appending to it.
  std::unique_ptr<test::FileSink> partial(std::string_view bytes) {
    // The file must be complete before the sink opens it: FileSink seeks to the size it finds at
    // that moment, and this is where the first resumed byte lands.
    world.write_file(PART, bytes);
    return std::make_unique<test::FileSink>(world.native(PART));
  }
  std::string part() const { return world.read_file(PART); }

  HttpServer server;
  http::FilesClient client;
  // Large enough for several chunks: at 65,536 bytes at most per chunk, 300,000 bytes need at
  // least five.
  const std::string content = test::pattern_bytes(300'000);
};

TEST_F(DownloadTest, FreshDownloadStreamsInChunksWithoutRange) {
  server.serve_file(std::string(SERVED), content);
  test::StringWriter out;
  std::vector<std::uint64_t> progress;
  auto done = client.fetch(PATH, out, [&](std::uint64_t n) { progress.push_back(n); });
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_EQ(out.bytes, content);
  for (std::size_t chunk : out.chunks) EXPECT_LE(chunk, 65'536u);
  // Progress is reported once per written chunk and carries the running total, so the last value
  // is the file's size.
  ASSERT_EQ(progress.size(), out.chunks.size());
  EXPECT_EQ(progress.back(), content.size());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/client/ruvo/bin/a%20b.dll?v=0123456789abcdef");
  EXPECT_FALSE(requests[0].header("Range").has_value());
}

TEST_F(DownloadTest, PartialFileResumesWithARangeAndEndsIdentical) {
  server.serve_file(std::string(SERVED), content);
  // The piece must be a true prefix of the served content, and its length must equal the offset
  // passed to fetch_from, or the joined file could not match.
  auto sink = partial(std::string_view(content).substr(0, 100'000));
  std::vector<std::uint64_t> progress;
  auto done =
      client.fetch_from(PATH, 100'000, *sink, [&](std::uint64_t n) { progress.push_back(n); });
  ASSERT_TRUE(done.has_value()) << done.error().text();
  // Destroying the sink lets go of the file before part() reads it.
  sink.reset();
  EXPECT_EQ(part(), content);
  ASSERT_FALSE(progress.empty());
  // Progress counts from the start of the file, not of the resumed piece. The first report is
  // therefore 100,000 plus one chunk, between 100,001 and 165,536.
  EXPECT_GT(progress.front(), 100'000u);
  EXPECT_LE(progress.front(), 100'000u + 65'536u);
  EXPECT_EQ(progress.back(), content.size());
  EXPECT_EQ(server.requests().at(0).header("Range"), "bytes=100000-");
}

TEST_F(DownloadTest, WholeFileAnswerToARangeRestartsNeverAppends) {
  server.serve_file(std::string(SERVED), content, test::RangeMode::Ignore);
  // The text is 24 bytes long, matching the offset 24 below. The server ignores the range and
  // sends all 300,000 bytes, so appending them would leave 300,024 bytes with a stale beginning.
  auto sink = partial("stale piece that must go");
  std::vector<std::uint64_t> progress;
  auto done = client.fetch_from(PATH, 24, *sink, [&](std::uint64_t n) { progress.push_back(n); });
  ASSERT_TRUE(done.has_value()) << done.error().text();
  // restart() cuts the file to zero and seeks to its start, so one call before the first write is
  // what makes the result identical. Progress starts over as well: its first value is at most one
  // chunk.
  EXPECT_EQ(sink->restarts, 1);
  sink.reset();
  EXPECT_EQ(part(), content);
  ASSERT_FALSE(progress.empty());
  EXPECT_LE(progress.front(), 65'536u);
  EXPECT_EQ(server.requests().at(0).header("Range"), "bytes=24-");
}

// A 206 is accepted only if its Content-Range starts at the requested offset. A missing header, a
// "*" range and the unit in capitals are refused too, the last although its numbers are right. A
// 416 gives a Hash fault with or without an offset, unlike other error statuses, which give an
// HTTP fault.
TEST_F(DownloadTest, AnswersThatCannotContinueThePieceAreHashFailures) {
  struct Case {
    std::string name;
    Reply reply;
    std::uint64_t offset;
    std::string text;
  } cases[] = {
      {"wrong start",
       Reply{.status = 206, .headers = {{"Content-Range", "bytes 0-1999/2000"}}, .body = "x"}, 1000,
       "Content-Range does not start at 1000 for " + std::string(PATH)},
      {"no Content-Range", Reply{.status = 206, .body = "x"}, 1000,
       "Content-Range does not start at 1000 for " + std::string(PATH)},
      {"star", Reply{.status = 206, .headers = {{"Content-Range", "bytes */2000"}}}, 1000,
       "Content-Range does not start at 1000 for " + std::string(PATH)},
      {"capitals",
       Reply{.status = 206, .headers = {{"Content-Range", "BYTES 1000-1999/2000"}}, .body = "x"},
       1000, "Content-Range does not start at 1000 for " + std::string(PATH)},
      {"416 resumed", Reply{.status = 416}, 1000, "HTTP 416 for " + std::string(PATH)},
      {"416 fresh", Reply{.status = 416}, 0, "HTTP 416 for " + std::string(PATH)},
  };
  for (const auto& c : cases) {
    server.serve(std::string(SERVED), c.reply);
    // As many bytes as the offset says are already there: 1000 for the resumed cases, none for the
    // fresh one.
    const std::string before(c.offset, 'p');
    auto sink = partial(before);
    // Offset 0 goes through fetch, which sends no Range header.
    auto done = c.offset > 0 ? client.fetch_from(PATH, c.offset, *sink, nullptr)
                             : client.fetch(PATH, *sink, nullptr);
    ASSERT_FALSE(done.has_value()) << c.name;
    EXPECT_EQ(done.error().text(), c.text) << c.name;
    EXPECT_EQ(fault_of(done.error()), fault::kind(FaultTag::Hash)) << c.name;
    // The refusal has to come before the sink is touched: neither a restart nor a write may cost
    // the piece already on disk.
    EXPECT_EQ(sink->restarts, 0) << c.name;
    sink.reset();
    EXPECT_EQ(part(), before) << c.name << ": nothing of the answer is written";
  }
}

TEST_F(DownloadTest, ErrorStatusNamesThePathWithItsQuery) {
  server.serve(std::string(SERVED), Reply{.status = 503, .body = "busy"});
  test::StringWriter out;
  auto done = client.fetch(PATH, out, nullptr);
  ASSERT_FALSE(done.has_value());
  // The status alone decides, and the body "busy" never reaches the writer.
  EXPECT_EQ(done.error().text(), "HTTP 503 for " + std::string(PATH));
  EXPECT_EQ(fault_of(done.error()), fault::http(503));
  EXPECT_TRUE(out.bytes.empty());
}

TEST_F(DownloadTest, BodyThatBreaksOffIsTruncatedOrTimedOut) {
  // The stall limit stays at its default of 60 s here, so the stalled case is ended by this total
  // time-out after 1.5 s.
  client.client.config.total_timeout = std::chrono::milliseconds(1500);
  struct Case {
    std::string name;
    Reply reply;
    FaultTag tag;
  } cases[] = {
      {"early close", Reply{.body = content, .close_after = 100'000}, FaultTag::Truncated},
      {"stall mid-body", Reply{.body = content, .stall_after = 100'000}, FaultTag::Timeout},
  };
  for (const auto& c : cases) {
    server.serve(std::string(SERVED), c.reply);
    test::StringWriter out;
    std::uint64_t last = 0;
    auto done = client.fetch(PATH, out, [&](std::uint64_t n) { last = n; });
    ASSERT_FALSE(done.has_value()) << c.name;
    EXPECT_EQ(fault_of(done.error()).tag, c.tag) << c.name << ": " << done.error().text();
    // What arrived before the break is still written and counted: both cases deliver exactly
    // 100,000 bytes, and the last progress value agrees.
    EXPECT_EQ(out.bytes, content.substr(0, 100'000)) << c.name;
    EXPECT_EQ(last, 100'000u) << c.name;
  }
}

// A body that stops bringing bytes is timed out after the stall limit, long before the
// total time-out ends the exchange.
TEST_F(DownloadTest, BodyThatBringsNoByteForTheStallLimitIsATimeout) {
  // The two limits lie far apart so that the elapsed time tells which one fired: 300 ms without a
  // byte must end the fetch well under the 30 s checked below, while the total would take 60 s.
  client.client.config.total_timeout = std::chrono::seconds(60);
  client.client.config.stall_timeout = std::chrono::milliseconds(300);
  server.serve(std::string(SERVED), Reply{.body = content, .stall_after = 100'000});
  test::StringWriter out;
  const auto started = std::chrono::steady_clock::now();
  auto done = client.fetch(PATH, out, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(fault_of(done.error()), fault::kind(FaultTag::Timeout)) << done.error().text();
  EXPECT_NE(done.error().text().find("no data received for 300 ms"), std::string::npos)
      << done.error().text();
  EXPECT_EQ(out.bytes, content.substr(0, 100'000));

  // Waiting for the head is bounded by the total time-out, not the stall limit; the file
  // server's own client allows 60 s.
  server.serve(std::string(SERVED),
               Reply{.body = content, .delay = std::chrono::milliseconds(600)});
  // The head comes after 600 ms, twice the stall limit still set on this client, yet the fetch
  // succeeds.
  test::StringWriter whole;
  ASSERT_TRUE(client.fetch(PATH, whole, nullptr));
  EXPECT_EQ(whole.bytes, content);
  // A new client is needed to see the default, because this test has overwritten the limit in the
  // fixture's own.
  auto fresh = http::files_client(server.base_url());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->client.config.stall_timeout, std::chrono::seconds(60));
}

TEST_F(DownloadTest, StallBeforeTheAnswerIsATimeout) {
  // The answer would come after 5 s, ten times this limit, so no head arrives in time.
  client.client.config.total_timeout = std::chrono::milliseconds(500);
  server.serve(std::string(SERVED), Reply{.body = "x", .delay = std::chrono::seconds(5)});
  test::StringWriter out;
  auto done = client.fetch(PATH, out, nullptr);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(fault_of(done.error()), fault::kind(FaultTag::Timeout)) << done.error().text();
}

TEST_F(DownloadTest, SinkErrorsComeBackUnchanged) {
  server.serve_file(std::string(SERVED), content);
  class Refusing : public http::Writer {
   public:
    // Fails on the first chunk with a fault of its own. The fetch must hand back both text and
    // fault kind as they are, without adding the path or turning them into a transport error.
    os::IoResult<void> write_all(std::string_view) override {
      return std::unexpected(os::IoError::from_net(
          fault::NetError{"download larger than the manifest size", fault::kind(FaultTag::Hash)}));
    }
  } refusing;
  auto done = client.fetch(PATH, refusing, nullptr);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().text(), "download larger than the manifest size");
  EXPECT_EQ(fault_of(done.error()), fault::kind(FaultTag::Hash));
}

TEST_F(DownloadTest, WorkersShareOneClient) {
  for (int i = 0; i < 8; ++i) {
    // Each file starts at another offset and has another length, so an answer given to the wrong
    // worker shows. For example, f3 is 297,000 bytes beginning at content[3000].
    server.serve_file("/client/f" + std::to_string(i), content.substr(i * 1000));
  }
  // Sized before the threads start, so each worker writes only its own element and no lock is
  // needed.
  std::vector<std::string> got(8);
  std::vector<std::string> errors(8);
  {
    // The inner scope matters: std::jthread joins when destroyed, so every worker has finished
    // before the results are read below.
    std::vector<std::jthread> workers;
    for (int i = 0; i < 8; ++i) {
      // The index is captured by value, because the loop goes on changing it while the workers
      // run.
      workers.emplace_back([&, i] {
        test::StringWriter out;
        auto done = client.fetch("f" + std::to_string(i), out, nullptr);
        if (!done) errors[i] = done.error().text();
        got[i] = std::move(out.bytes);
      });
    }
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(errors[i], "");
    EXPECT_EQ(got[i], content.substr(i * 1000)) << i;
  }
}

}  // namespace
}  // namespace ruvo
