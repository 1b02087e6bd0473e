// The whole manifest fetch against a loopback file server: downloads, the attack set, the
// rollback, clock and minimum-version tests, and that no rejection touches a local record.
#include <gtest/gtest.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>

#include "config/config.h"
#include "fault/fault.h"
#include "http/http.h"
#include "manifest_fixture.h"
#include "support/http_server.h"
#include "support/world_fixture.h"

namespace ruvo {
namespace {

using commands::Rejected;
using commands::Unreachable;
using test::manifest_json;
using test::ManifestSpec;

// Player texts, as the launcher shows them.
const std::string NO_MANIFEST = "업데이트 목록을 받지 못했습니다. {}";
const std::string NO_SIGNATURE = "업데이트 목록의 서명을 받지 못했습니다. {}";
const std::string BAD_SIGNATURE_FORM = "서명 형식이 올바르지 않습니다.";
const std::string VERIFY_FAILED = "목록 검증 실패: {}";
// Used alone, without the VERIFY_FAILED prefix that the other content rejections get.
const std::string TOO_OLD = "런처를 새 버전으로 바꿔야 합니다.";

constexpr std::string_view APPDATA = R"(C:\Users\gamer\AppData\Roaming)";
constexpr std::string_view STATE_FILE = R"(C:\Users\gamer\AppData\Roaming\RUVO Launcher\state.json)";
constexpr std::string_view LOG_FILE = R"(C:\Users\gamer\AppData\Roaming\RUVO Launcher\launcher.log)";
constexpr std::string_view GTA_DIR = R"(C:\Games\GTA San Andreas)";
constexpr std::string_view INSTALLED_FILE = R"(C:\Games\GTA San Andreas\RUVO\installed.json)";

std::string rejected_text(const manifest::ManifestError& error) {
  // fmt::runtime is needed because the pattern is an ordinary string, which fmt can't check at
  // compile time.
  return fmt::format(fmt::runtime(VERIFY_FAILED), manifest::debug_string(error));
}

std::string hours_from_now(int hours) {
  // Cut to whole seconds, since %S would print a fraction for a finer clock and change the form of
  // the time.
  const auto at = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                  std::chrono::hours(hours);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", at);
}

// Gives each test its own server, new keys and saved records at manifest version 5. The usual path
// is publish or publish_signed, then fetch, then a look at the result, CLOCK_AHEAD, the log or the
// two record files.
class FetchManifestTest : public test::WorldTest {
 protected:
  void SetUp() override {
    test::trust_test_ca(world);
    // Has to come before save_state, because the state file's folder is taken from this variable.
    world.set_env("APPDATA", std::string(APPDATA));
    // Either of the two listed keys may sign a manifest. The news key has a separate role, and a
    // manifest signed with it must be refused.
    world.set_env("RUVO_TEST_MANIFEST_KEYS", first.public_base64() + "," + second.public_base64());
    world.set_env("RUVO_TEST_NEWS_KEY", news_key.public_base64());
    commands::Saved saved;
    saved.gta_dir = std::string(GTA_DIR);
    saved.name = "gamer";
    // Fetched manifests are compared with this version: 4 is a rollback, 5 and 6 are accepted.
    saved.manifest_version = 5;
    ASSERT_TRUE(commands::save_state(saved).has_value());
    world.write_file(INSTALLED_FILE,
                     "{\n  \"manifest_version\": 5,\n  \"files\": {\n    \"samp.dll\": {\"size\": 3, \"sha256\": \"" +
                         test::DIGEST_A + "\"}\n  }\n}");
    // Taken after both records are written, as the reference for expect_records_untouched. The
    // check for content below keeps the state comparison from passing on two empty strings.
    state_before = world.read_file(STATE_FILE);
    installed_before = world.read_file(INSTALLED_FILE);
    ASSERT_FALSE(state_before.empty());
    // This flag outlives a single test, so a value left by an earlier one has to be cleared.
    commands::CLOCK_AHEAD = false;
  }

  // Takes the signature apart from the bytes, so a test can pair a manifest with a signature that
  // doesn't belong to it.
  void publish(const std::string& bytes, const std::string& signature) {
    server.serve("/client/manifest.json", test::Reply{.body = bytes});
    server.serve("/client/manifest.json.sig", test::Reply{.body = signature});
  }
  // Signs the exact bytes that are served, so a refusal after this is due to the content and not
  // the signature.
  void publish_signed(const ManifestSpec& spec) {
    const std::string bytes = manifest_json(spec);
    publish(bytes, first.sign(bytes));
  }
  std::expected<manifest::Manifest, commands::ManifestFetchError> fetch() {
    const auto client = http::files_client(server.base_url());
    EXPECT_TRUE(client.has_value());
    // The stored version is loaded again at each call, so a test can change the state between two
    // fetches.
    return commands::fetch_manifest(*client, commands::load_state().manifest_version);
  }
  // Compares with the contents from SetUp, so it doesn't fit a test that changes the saved state
  // itself.
  void expect_records_untouched(const std::string& context) {
    EXPECT_EQ(world.read_file(STATE_FILE), state_before) << context;
    EXPECT_EQ(world.read_file(INSTALLED_FILE), installed_before) << context;
  }
  std::string log_text() const { return world.read_file(LOG_FILE); }

  test::SigningKey first = test::make_signing_key();
  test::SigningKey second = test::make_signing_key();
  test::SigningKey news_key = test::make_signing_key();
  test::HttpServer server;
  std::string state_before;
  std::string installed_before;
};

TEST_F(FetchManifestTest, AcceptedManifestComesBackAsSent) {
  const ManifestSpec spec{.version = 6, .remove = {"old.asi"}};
  const std::string bytes = manifest_json(spec);
  // Covers two things at once: the second listed key is accepted, and blanks and a newline around
  // the signature text are ignored.
  publish(bytes, "  " + second.sign(bytes) + "\n");
  const auto got = fetch();
  ASSERT_TRUE(got.has_value()) << commands::debug_string(got.error());
  EXPECT_EQ(*got, *manifest::manifest_from_json(bytes));
  EXPECT_FALSE(commands::CLOCK_AHEAD);
  expect_records_untouched("accepted");
  const auto requests = server.requests();
  // Exactly two requests, with the signature asked for after the manifest.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/client/manifest.json");
  EXPECT_EQ(requests[1].path, "/client/manifest.json.sig");
}

TEST_F(FetchManifestTest, AttackSetIsRejectedAndChangesNothing) {
  const std::string good = manifest_json({});
  const std::string raw = first.sign_raw(good);
  std::string oversized = manifest_json({});
  oversized.append(http::CLIENT_FILE_LIMIT, ' ');  // still valid JSON, but cut on arrival
  struct Case {
    const char* name;
    std::string bytes;
    std::string signature;
    std::string message;
  };
  // The appended blank leaves valid JSON but breaks the signature, which covers the bytes and not
  // the parsed value. The oversized body is signed in full, but what arrives is cut at the limit
  // and no longer matches. A signature file that isn't UTF-8 gets its own message instead of a
  // verification error.
  const std::vector<Case> cases = {
      {"foreign key", good, test::make_signing_key().sign(good), rejected_text(manifest::BadSignature{})},
      {"news signature", good, news_key.sign(good), rejected_text(manifest::BadSignature{})},
      {"bad Base64", good, "%%%%" + test::base64(raw).substr(4), rejected_text(manifest::BadSignature{})},
      {"63 bytes", good, test::base64(raw.substr(0, 63)), rejected_text(manifest::BadSignature{})},
      {"65 bytes", good, test::base64(raw + "\x01"), rejected_text(manifest::BadSignature{})},
      {"one byte appended", good + " ", first.sign(good), rejected_text(manifest::BadSignature{})},
      {"over the size cap", oversized, first.sign(oversized), rejected_text(manifest::BadSignature{})},
      {"not UTF-8", good, "\xff\xfe" + test::base64(raw), BAD_SIGNATURE_FORM},
  };
  for (const Case& c : cases) {
    publish(c.bytes, c.signature);
    const auto got = fetch();
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), commands::ManifestFetchError(Rejected{c.message})) << c.name;
    expect_records_untouched(c.name);
  }

  struct ContentCase {
    const char* name;
    ManifestSpec spec;
    std::string message;
  };
  // These are signed with a listed key, so the content decides. Duplicates are found without
  // regard to case and named by the later spelling, A.DLL after a.dll. Rollback holds the stored
  // version first, then the received one.
  const std::vector<ContentCase> content = {
      {"older", {.version = 4}, rejected_text(manifest::Rollback{5, 4})},
      {"bad path", {.files = {{"..\\gta_sa.exe", test::DIGEST_A}}},
       rejected_text(manifest::BadPath{"..\\gta_sa.exe"})},
      {"duplicate", {.files = {{"a.dll", test::DIGEST_A}, {"A.DLL", test::DIGEST_A}}},
       rejected_text(manifest::Duplicate{"A.DLL"})},
      {"bad digest", {.files = {{"a.dll", "xyz"}}}, rejected_text(manifest::BadHash{"a.dll"})},
      {"newer launcher needed", {.min_launcher = "0.1.33"}, TOO_OLD},
  };
  for (const ContentCase& c : content) {
    publish_signed(c.spec);
    const auto got = fetch();
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), commands::ManifestFetchError(Rejected{c.message})) << c.name;
    expect_records_untouched(c.name);
  }
  EXPECT_EQ(log_text(), "");  // rejections write no log line
}

// With nothing or 0 stored, the lowest accepted version is 1, so version 0 is refused with
// Rollback{1, 0}. An equal version passes, so the same manifest can be fetched again.
TEST_F(FetchManifestTest, RollbackAgainstTheStoredVersion) {
  struct Case {
    std::optional<std::uint64_t> stored;
    std::uint64_t version;
    std::optional<manifest::Rollback> refused;
  };
  const std::vector<Case> cases = {
      {5, 5, std::nullopt},          {5, 6, std::nullopt}, {5, 4, manifest::Rollback{5, 4}},
      {std::nullopt, 0, manifest::Rollback{1, 0}},       {0, 0, manifest::Rollback{1, 0}},
      {std::nullopt, 1, std::nullopt}, {0, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string context = fmt::format("stored {} got {}", c.stored ? std::to_string(*c.stored) : "none", c.version);
    // An accepted fetch doesn't store its version, so each case writes its own starting point.
    ASSERT_TRUE(commands::update_state([&](commands::Saved& saved) { saved.manifest_version = c.stored; }));
    publish_signed({.version = c.version});
    const auto got = fetch();
    if (c.refused) {
      ASSERT_FALSE(got.has_value()) << context;
      EXPECT_EQ(got.error(), commands::ManifestFetchError(Rejected{rejected_text(*c.refused)})) << context;
    } else {
      ASSERT_TRUE(got.has_value()) << context;
      EXPECT_EQ(got->version, c.version);
    }
  }
}

TEST_F(FetchManifestTest, MinimumLauncherVersion) {
  for (const char* passes : {"0.1.32", "0.1", "", "0.1.x", "0.1.32.9", " 0 . +1 . 31 ", "0.1.99a"}) {
    publish_signed({.min_launcher = passes});
    EXPECT_TRUE(fetch().has_value()) << passes;
  }
  // Absent parts count as 0, so 1 means 1.0.0. A plus sign is accepted, so +0.+2 is read as 0.2
  // and refused.
  for (const char* fails : {"0.1.33", "0.2", "1", "+0.+2"}) {
    publish_signed({.min_launcher = fails});
    const auto got = fetch();
    ASSERT_FALSE(got.has_value()) << fails;
    EXPECT_EQ(got.error(), commands::ManifestFetchError(Rejected{TOO_OLD})) << fails;
  }
}

TEST_F(FetchManifestTest, ClockFlagAndItsLogLine) {
  const std::string line = "manifest time is more than 24 h ahead of this PC's clock";
  // The tests use 25 and 23 hours, an hour to either side of the limit, so the time a fetch takes
  // can't change the outcome.
  publish_signed({.created = hours_from_now(25)});
  ASSERT_TRUE(fetch().has_value());
  EXPECT_TRUE(commands::CLOCK_AHEAD);
  EXPECT_NE(log_text().find(line), std::string::npos);

  // A rejection before the clock test leaves the flag as it was.
  const std::string bytes = manifest_json({.created = hours_from_now(0)});
  // Signed with an unlisted key, so the fetch stops at the signature and the current time in the
  // manifest doesn't clear the flag.
  publish(bytes, test::make_signing_key().sign(bytes));
  ASSERT_FALSE(fetch().has_value());
  EXPECT_TRUE(commands::CLOCK_AHEAD);
  // The signature is good, but version 1 is below the stored 5; the rollback test also comes
  // before the clock test.
  publish_signed({.version = 1, .created = hours_from_now(0)});
  ASSERT_FALSE(fetch().has_value());  // rollback
  EXPECT_TRUE(commands::CLOCK_AHEAD);

  // A time that can't be read, or an empty one, counts as not ahead: the manifest is accepted and
  // the flag cleared.
  for (const std::string& created : {hours_from_now(23), std::string("yesterday"), std::string()}) {
    // The line from the 25-hour fetch is still in the log and would be found again below.
    world.write_file(LOG_FILE, "");
    // Set by hand, so that false afterwards proves that the fetch wrote the flag.
    commands::CLOCK_AHEAD = true;
    publish_signed({.created = created});
    ASSERT_TRUE(fetch().has_value()) << created;
    EXPECT_FALSE(commands::CLOCK_AHEAD) << created;
    EXPECT_EQ(log_text().find(line), std::string::npos) << created;
  }

  // The flag is written before the minimum-version test, which may still refuse.
  publish_signed({.created = hours_from_now(48), .min_launcher = "9.0.0"});
  // The loop left the flag false, so true afterwards can only come from this refused fetch.
  const auto got = fetch();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), commands::ManifestFetchError(Rejected{TOO_OLD}));
  EXPECT_TRUE(commands::CLOCK_AHEAD);
}

// A failed download gives Unreachable and, for the HTTP errors here, a log line, unlike a
// rejection, which writes none. The message tells whether the manifest or its signature failed.
TEST_F(FetchManifestTest, FailedDownloadsAreUnreachable) {
  // No manifest at all: 404.
  auto got = fetch();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), commands::ManifestFetchError(Unreachable{fmt::format(
                             fmt::runtime(NO_MANIFEST), fault::kind_message(fault::http(404), ""))}));
  EXPECT_NE(log_text().find("manifest: HTTP 404 for manifest.json"), std::string::npos) << log_text();

  const std::string bytes = manifest_json({});
  // Now the manifest arrives and only the signature fails, which selects the other message.
  server.serve("/client/manifest.json", test::Reply{.body = bytes});
  server.serve("/client/manifest.json.sig", test::Reply{.status = 503});
  got = fetch();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), commands::ManifestFetchError(Unreachable{fmt::format(
                             fmt::runtime(NO_SIGNATURE), fault::kind_message(fault::http(503), ""))}));
  EXPECT_NE(log_text().find("manifest signature: HTTP 503 for manifest.json.sig"), std::string::npos);

  // Nobody listening: a connection failure.
  std::string base;
  {
    // The end of the block destroys this server, so base holds an address where it no longer
    // listens.
    test::HttpServer gone;
    base = gone.base_url();
  }
  const auto client = http::files_client(base);
  ASSERT_TRUE(client.has_value());
  got = commands::fetch_manifest(*client, 5);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), commands::ManifestFetchError(Unreachable{fmt::format(
                             fmt::runtime(NO_MANIFEST), fault::kind_message(fault::kind(fault::FaultTag::Connect), ""))}));
  // One check covers the three failures above, as nothing else in this test writes the records.
  expect_records_untouched("unreachable");
}

}  // namespace
}  // namespace ruvo
