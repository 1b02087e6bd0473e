/*
 * Runs the pack synchronisation against a loopback HTTPS server and a temporary world, then checks
 * the folder, the requests and the progress events. Helpers make packs with repeatable bytes, name
 * them by SHA-256 and describe them in a JSON index. The fixture serves both, and its sync()
 * passes progress on to a recording sink. A run reads the index, fetches missing packs through a
 * part file and sweeps unlisted ones only after everything has succeeded. The remaining tests call
 * the index parser and the folder lookup directly.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <tuple>
#include <vector>

#include "hash/hash.h"
#include "http/http.h"
#include "os/fs.h"
#include "prefetch/prefetch.h"
#include "support/http_server.h"
#include "support/recording_sink.h"
#include "support/world_fixture.h"
#include "util/util.h"

namespace ruvo {
namespace {

namespace fs = os::fs;

constexpr std::string_view LOCAL = R"(C:\Users\p\AppData\Local)";
// This must stay LOCAL plus the fixed subfolders, since the last test expects prefetch_dir to
// build exactly this path from the variable.
constexpr std::string_view DIR = R"(C:\Users\p\AppData\Local\RUVO\cef\prefetch)";

std::string sha_hex(std::string_view bytes) {
  hash::Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish_hex();
}

std::string bytes_of(std::size_t size, char seed) {
  std::string out(size, '\0');
  // The pattern repeats only after 241 bytes, a prime, so it does not line up with buffers sized
  // in powers of two, and a repeated or swapped chunk changes the hash. With seed 'a' (97), index
  // 1 gives 110, and index 19 gives 97 + 247 % 241 = 103.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + (i * 13) % 241);
  return out;
}

struct PackData {
  std::string name;
  std::string bytes;
  std::string sha;  // lower case
};

PackData pack(std::string name, std::size_t size, char seed) {
  std::string bytes = bytes_of(size, seed);
  // The digest has to be taken before the return statement moves the bytes away.
  std::string sha = sha_hex(bytes);
  return PackData{std::move(name), std::move(bytes), std::move(sha)};
}

// Digest and size are written as given, with no check against real data, so tests can state wrong
// ones. Names are not escaped and must therefore hold no quotes or backslashes.
std::string index_json(const std::vector<std::tuple<std::string, std::string, std::uint64_t>>& packs,
                       int version = 1) {
  // Doubled braces are fmt's way to write a single one. The array opened here is closed by the
  // return statement, which also keeps an empty list valid JSON.
  std::string out = fmt::format(R"({{"version": {}, "packs": [)", version);
  for (std::size_t i = 0; i < packs.size(); ++i) {
    const auto& [name, sha, size] = packs[i];
    out += fmt::format(R"({}{{"name": "{}", "sha256": "{}", "size": {}}})", i ? "," : "", name, sha, size);
  }
  return out + "]}";
}

// Takes digest and size from the pack itself, so this index is always truthful. Tests that need a
// false entry call index_json directly.
std::string index_of(const std::vector<PackData>& packs) {
  std::vector<std::tuple<std::string, std::string, std::uint64_t>> rows;
  for (const auto& p : packs) rows.emplace_back(p.name, p.sha, p.bytes.size());
  return index_json(rows);
}

std::string pack_file(std::string_view name) { return fs::join(DIR, name); }

class PrefetchTest : public test::WorldTest {
 protected:
  void SetUp() override {
    test::trust_test_ca(world);
    world.set_env("LOCALAPPDATA", std::string(LOCAL));
    auto made = http::files_client(server.base_url());
    ASSERT_TRUE(made) << made.error().text();
    // The client is optional because fixture members are built before SetUp runs, while the client
    // is to be made only after the test authority is trusted.
    client.emplace(std::move(*made));
  }

  // The address uses the digest; the readable name appears only in the index, in progress events
  // and in errors.
  void serve_pack(const PackData& p) { server.serve_file("/client/paks/" + p.sha + ".pak", p.bytes); }
  void serve_index(std::string json) { server.serve("/client/paks/index.json", {.status = 200, .body = std::move(json)}); }

  std::expected<prefetch::PrefetchStats, std::string> sync() {
    // The callback borrows the fixture's sink, and each call becomes one recorded event.
    return prefetch::sync_packs(*client, DIR, [this](std::string_view name, std::uint64_t done, std::uint64_t total) {
      commands::emit_prefetch_progress(sink, name, done, total);
    });
  }

  // A folder that can't be read gives an empty list, so "nothing left behind" also holds when the
  // folder was never created. Subfolders are listed as well.
  std::vector<std::string> listing() {
    std::vector<std::string> names;
    auto entries = fs::read_dir(DIR);
    if (entries) {
      for (const auto& e : *entries) names.push_back(e.name);
    }
    return names;
  }

  test::HttpServer server;
  std::optional<http::FilesClient> client;
  test::RecordingSink sink;
};

// The folder starts with one pack that is present, one stale pack and several near misses. Only
// the stale one may go: the others differ by an upper-case suffix, a part ending, a foreign name,
// a folder in place of a file, or a digest that is listed in the other letter case.
TEST_F(PrefetchTest, FetchesMissingKeepsPresentAndSweepsOnlyUnlistedPackFiles) {
  const PackData present = pack("ui.pak", 3000, 'a');
  const PackData missing = pack("fonts.pak", 200'000, 'b');
  const std::string stale = std::string(64, 'c') + ".pak";
  const std::string upper_suffix = std::string(64, 'd') + ".PAK";
  const std::string unlisted_part = std::string(64, 'e') + ".pak.part";
  const std::string listed_upper = util::ascii_uppercase(present.sha) + ".pak";  // same digest, other case
  world.write_file(pack_file(present.sha + ".pak"), present.bytes);
  for (const auto& name : {stale, upper_suffix, unlisted_part, std::string("readme.txt"), listed_upper}) {
    world.write_file(pack_file(name), "x");
  }
  ASSERT_TRUE(fs::create_dir_all(pack_file(std::string(64, 'f') + ".pak")));  // a folder is not deleted
  serve_index(index_of({present, missing}));
  serve_pack(present);
  serve_pack(missing);

  auto stats = sync();
  ASSERT_TRUE(stats) << stats.error();
  // The removed count of 1 is the stale pack alone, and the fetched bytes leave out the 3,000
  // bytes of the pack that was kept.
  EXPECT_EQ(*stats, (prefetch::PrefetchStats{.fetched = 1, .fetched_bytes = 200'000, .kept = 1, .removed = 1}));
  EXPECT_EQ(world.read_file(pack_file(missing.sha + ".pak")), missing.bytes);
  auto names = listing();
  // Both lists are sorted because the order in which a folder is read is not part of the rule.
  std::sort(names.begin(), names.end());
  std::vector<std::string> want = {present.sha + ".pak", missing.sha + ".pak", upper_suffix, unlisted_part,
                                   "readme.txt", listed_upper, std::string(64, 'f') + ".pak"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);

  // One index request with a cache buster, one pack request named by digest and version.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].target.starts_with("/client/paks/index.json?t=")) << requests[0].target;
  // The version is the first 16 digits of the digest, so the address changes whenever the content
  // does.
  EXPECT_EQ(requests[1].target, fmt::format("/client/paks/{}.pak?v={}", missing.sha, missing.sha.substr(0, 16)));

  // Progress: every write, unthrottled, ending at the listed size; no file counts.
  const auto events = sink.events();
  ASSERT_FALSE(events.empty());
  std::uint64_t last = 0;
  for (const auto& e : events) {
    EXPECT_EQ(e.name, "install://progress");
    EXPECT_EQ(e.payload["file"], "fonts.pak");
    EXPECT_EQ(e.payload["total"], 200'000u);
    // The overall total counts only what has to be fetched: 200,000 and not 203,000, since the
    // kept pack is left out. With a single pack to fetch, its own progress and the overall
    // progress are equal.
    EXPECT_EQ(e.payload["all_total"], 200'000u);
    EXPECT_EQ(e.payload["done"], e.payload["all_done"]);
    // Strictly greater, so neither a repeated value nor an opening event with zero bytes is
    // allowed.
    EXPECT_GT(e.payload["done"].get<std::uint64_t>(), last);
    last = e.payload["done"].get<std::uint64_t>();
  }
  EXPECT_EQ(last, 200'000u);
  // Comparing the text also fixes the order of the keys and shows that there are no further
  // fields.
  EXPECT_EQ(events.back().payload.dump(),
            R"({"file":"fonts.pak","done":200000,"total":200000,"all_done":200000,"all_total":200000})");
}

// A pack reaches the disk before the rename publishes it: a failed flush publishes nothing.
TEST_F(PrefetchTest, PackThatCannotBeFlushedIsNotPublished) {
  const PackData data = pack("ui.pak", 5000, 'a');
  serve_index(index_of({data}));
  serve_pack(data);
  // The fault sits on the part file, because flushing comes before the rename. Were the order
  // reversed, a pack could carry its final name without its bytes being on disk, and later runs
  // would keep it.
  fs::inject_fault(fs::FaultOp::Sync, pack_file(data.sha + ".pak.part"),
                   os::win::kGenFailure);
  auto stats = sync();
  ASSERT_FALSE(stats.has_value());
  EXPECT_TRUE(stats.error().starts_with("ui.pak: ")) << stats.error();
  // Neither the final name nor the part file may remain.
  EXPECT_TRUE(listing().empty());
  fs::clear_faults();
  // With the fault gone the same folder works again, so a failed run leaves nothing that blocks
  // the next.
  auto again = sync();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(world.read_file(pack_file(data.sha + ".pak")), data.bytes);
}

TEST_F(PrefetchTest, EmptyIndexSweepsEveryPackFile) {
  const std::string a = std::string(64, '0') + ".pak";
  // Six letters and 58 nines make 64 hex digits. Upper-case digits still count as a pack name,
  // although an upper-case suffix does not.
  const std::string b = "ABCDEF" + std::string(58, '9') + ".pak";
  world.write_file(pack_file(a), "x");
  world.write_file(pack_file(b), "x");
  // A pack name has 64 digits plus the four characters of the suffix, 68 in all, so this one is
  // too short and must survive.
  world.write_file(pack_file(std::string(63, '0') + ".pak"), "x");  // 67 characters: not a pack name
  serve_index(R"({"version": 1, "packs": []})");
  auto stats = sync();
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(*stats, (prefetch::PrefetchStats{.fetched = 0, .fetched_bytes = 0, .kept = 0, .removed = 2}));
  EXPECT_EQ(listing(), std::vector<std::string>{std::string(63, '0') + ".pak"});
}

TEST_F(PrefetchTest, UpperCaseDigestIsStoredAndFetchedUnderLowerCase) {
  const PackData p = pack("big.pak", 5000, 'u');
  serve_pack(p);
  // The server knows only the lower-case address, so the fetch succeeds only if the digest is
  // lowered before the address is built.
  serve_index(index_json({{p.name, util::ascii_uppercase(p.sha), p.bytes.size()}}));
  auto stats = sync();
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->fetched, 1u);
  EXPECT_EQ(listing(), std::vector<std::string>{p.sha + ".pak"});
  // Present now under the lower-case name: kept, not fetched again, not swept.
  auto again = sync();
  ASSERT_TRUE(again) << again.error();
  // If the sweep compared the file's name with the digest as written in the index, it would delete
  // the pack just stored.
  EXPECT_EQ(*again, (prefetch::PrefetchStats{.fetched = 0, .fetched_bytes = 0, .kept = 1, .removed = 0}));
  const auto requests = server.requests();
  // Index and pack in the first run, then only the index in the second.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].target, fmt::format("/client/paks/{}.pak?v={}", p.sha, p.sha.substr(0, 16)));
}

TEST_F(PrefetchTest, LeftoverPartOfListedPackIsReplacedAndOthersStay) {
  const PackData p = pack("a.pak", 4096, 'p');
  const std::string other_part = std::string(64, 'b') + ".pak.part";
  // The leftover is longer than the pack, 10,000 bytes against 4,096. Writing over it without
  // cutting it first would leave a tail of old bytes and spoil the result.
  world.write_file(pack_file(p.sha + ".pak.part"), std::string(10'000, 'j'));
  world.write_file(pack_file(other_part), "keep");
  serve_pack(p);
  serve_index(index_of({p}));
  auto stats = sync();
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(world.read_file(pack_file(p.sha + ".pak")), p.bytes);
  EXPECT_FALSE(fs::exists(pack_file(p.sha + ".pak.part")));
  // Part files of packs that are not listed are not this run's to remove.
  EXPECT_EQ(world.read_file(pack_file(other_part)), "keep");
}

TEST_F(PrefetchTest, BadDownloadsFailThePackAndLeaveNoPartFile) {
  struct Case {
    std::string what;
    std::string body;
    std::string want;
  };
  const PackData p = pack("tex.pak", 8192, 't');
  // Too many bytes are noticed by count, before the hash matters. Too few have no message of their
  // own and show up as a wrong hash. The index stays the same throughout, so only the served bytes
  // decide.
  const std::vector<Case> cases = {
      {"one byte more than listed", p.bytes + "!", "tex.pak: pack bigger than listed"},
      {"right size, other bytes", bytes_of(8192, 'z'), "tex.pak: hash mismatch"},
      {"shorter than listed", p.bytes.substr(0, 100), "tex.pak: hash mismatch"},
  };
  serve_index(index_of({p}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.serve_file("/client/paks/" + p.sha + ".pak", c.body);
    auto stats = sync();
    ASSERT_FALSE(stats);
    EXPECT_EQ(stats.error(), c.want);
    EXPECT_TRUE(listing().empty());
  }
  server.serve("/client/paks/" + p.sha + ".pak", {.status = 404});
  auto stats = sync();
  ASSERT_FALSE(stats);
  // The message names the pack first, then the status and the address relative to the client
  // folder.
  EXPECT_EQ(stats.error(), fmt::format("tex.pak: HTTP 404 for paks/{}.pak?v={}", p.sha, p.sha.substr(0, 16)));
  EXPECT_TRUE(listing().empty());
}

TEST_F(PrefetchTest, RunStopsAtTheFirstFailureAndDoesNotSweep) {
  const PackData good = pack("good.pak", 1000, 'g');
  const PackData bad = pack("bad.pak", 1000, 'h');
  const std::string stale = std::string(64, 'c') + ".pak";
  world.write_file(pack_file(stale), "x");
  serve_pack(good);
  // Packs are handled in index order, so the good one is already published when the bad one, which
  // the server does not offer, ends the run.
  serve_index(index_of({good, bad}));
  auto stats = sync();
  ASSERT_FALSE(stats);
  EXPECT_TRUE(stats.error().starts_with("bad.pak: HTTP 404 for ")) << stats.error();
  EXPECT_TRUE(fs::is_file(pack_file(good.sha + ".pak")));
  // The stale pack stays because the sweep comes only after every listed pack is in place.
  EXPECT_TRUE(fs::is_file(pack_file(stale)));
}

TEST_F(PrefetchTest, IndexFailures) {
  struct Case {
    std::string what;
    test::Reply reply;
    std::string want_prefix;
  };
  const std::string digest(64, 'a');
  // For broken JSON the wording belongs to the parser, so that case has no prefix and is checked
  // below by the position in the message. The large body is one byte over 64 KiB.
  const std::vector<Case> cases = {
      {"not found", {.status = 404}, "index: HTTP 404 for paks/index.json?t="},
      {"too big", {.status = 200, .body = std::string(65'537, ' ')}, "index too big"},
      {"not JSON", {.status = 200, .body = "{"}, ""},
      {"version 2", {.status = 200, .body = index_json({}, 2)}, "unsupported index"},
      {"bad size", {.status = 200, .body = index_json({{"zero", digest, 0}})}, "bad pack entry zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.serve("/client/paks/index.json", c.reply);
    auto stats = sync();
    ASSERT_FALSE(stats);
    EXPECT_TRUE(stats.error().starts_with(c.want_prefix)) << stats.error();
    if (c.want_prefix.empty()) {
      EXPECT_NE(stats.error().find(" at line "), std::string::npos) << stats.error();
    }
  }
  EXPECT_FALSE(fs::exists(DIR));  // nothing is created before the index is good
}

TEST_F(PrefetchTest, UntrustedCertificateFailsTheIndex) {
  test::HttpServer untrusted(test::HttpServer::Tls::Untrusted);
  untrusted.serve("/client/paks/index.json", {.status = 200, .body = R"({"version": 1, "packs": []})"});
  auto made = http::files_client(untrusted.base_url());
  // Making the client succeeds because no connection is opened yet; the certificate is judged at
  // the first request.
  ASSERT_TRUE(made);
  // No progress callback is needed, since the run ends before any pack is fetched.
  auto stats = prefetch::sync_packs(*made, DIR, {});
  ASSERT_FALSE(stats);
  EXPECT_TRUE(stats.error().starts_with("index: ")) << stats.error();
  EXPECT_FALSE(fs::exists(DIR));
}

TEST(ParseIndex, Limits) {
  const std::string digest(64, 'a');
  const std::string upper = std::string(63, 'A') + "f";
  struct Case {
    std::string json;
    std::string error;  // empty: accepted
  };
  std::vector<std::tuple<std::string, std::string, std::uint64_t>> many;
  // All 33 entries share one digest, so the number of entries is the only thing that can be
  // refused. Dropping the last gives the largest list allowed.
  for (int i = 0; i < 33; ++i) many.emplace_back(fmt::format("p{}", i), digest, 1);
  std::vector<std::tuple<std::string, std::string, std::uint64_t>> thirty_two(many.begin(), many.end() - 1);
  // The largest pack is 300 MiB, 300 x 1024 x 1024 = 314,572,800 bytes, and one byte more is
  // refused. A good first entry does not hide a bad second one. The oversized text is blank, so
  // getting the size error and not a JSON error shows that length is checked before parsing.
  const std::vector<Case> cases = {
      {index_json({{"max", digest, 314'572'800}}), ""},
      {index_json({{"upper", upper, 1}}), ""},
      {index_json(thirty_two), ""},
      {index_json({{"over", digest, 314'572'801}}), "bad pack entry over"},
      {index_json({{"zero", digest, 0}}), "bad pack entry zero"},
      {index_json({{"ok", digest, 1}, {"short", digest.substr(1), 1}}), "bad pack entry short"},
      {index_json({{"nonhex", std::string(63, 'a') + "g", 1}}), "bad pack entry nonhex"},
      {index_json(many), "unsupported index"},
      {index_json({}, 0), "unsupported index"},
      {std::string(65'537, ' '), "index too big"},
  };
  for (const auto& c : cases) {
    auto parsed = prefetch::parse_index(c.json);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed) << c.json.substr(0, 120) << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed) << c.json.substr(0, 120);
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
  // Exactly 64 KiB of index is still read.
  std::string padded = index_json({});
  // Trailing blanks are legal JSON, so the text reaches the limit exactly without changing its
  // content.
  padded += std::string(65'536 - padded.size(), ' ');
  EXPECT_TRUE(prefetch::parse_index(padded));
}

TEST(PrefetchDir, FollowsLocalAppData) {
  test::TempWorld world;
  world.set_env("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(prefetch::prefetch_dir(), std::nullopt);
  // An empty variable counts like a missing one; otherwise the folder would become a path starting
  // at \RUVO.
  world.set_env("LOCALAPPDATA", "");
  EXPECT_EQ(prefetch::prefetch_dir(), std::nullopt);
  world.set_env("LOCALAPPDATA", std::string(LOCAL));
  EXPECT_EQ(prefetch::prefetch_dir(), std::string(DIR));
}

}  // namespace
}  // namespace ruvo
