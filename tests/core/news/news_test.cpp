// The news signature, the cleaning rules, the link allow-list and the fetch from a loopback
// file server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sodium.h>

#include "config/config.h"
#include "http/http.h"
#include "news/news.h"
#include "support/http_server.h"
#include "support/signing.h"
#include "support/world_fixture.h"

namespace ruvo {
namespace {

using news::NewsError;

// Without an argument the author is JSON null, which parsing treats as no author.
nlohmann::json item(const nlohmann::json& author = nullptr) {
  return {{"date", "2024-05-01"}, {"kind", "notice"}, {"title", "t"}, {"body", "b"}, {"author", author}};
}

// By default maintenance is null and links is an empty object, so a plain body passes all content
// rules as long as the number of items is within the limit.
std::string news_body(std::size_t items, const nlohmann::json& maintenance = nullptr,
                      const nlohmann::json& links = nlohmann::json::object()) {
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t i = 0; i < items; ++i) list.push_back(item("운영자"));
  return nlohmann::json{{"version", 3}, {"items", list}, {"maintenance", maintenance}, {"links", links}}.dump();
}

// A body of exactly `size` bytes: the JSON padded with trailing blanks.
std::string padded(std::size_t size) {
  // JSON allows white space after the value, so the padded body still parses and only its size
  // differs. The size asked for must not be below the length of the real body, since resize would
  // then cut the JSON off.
  std::string body = news_body(2);
  body.resize(size, ' ');
  return body;
}

// The host part goes in unchecked, so tests can also pass a port, user information or nothing at
// all in its place.
std::string host_link(std::string_view host, std::string_view rest = "/") {
  return "https://" + std::string(host) + std::string(rest);
}

class VerifyNewsTest : public ::testing::Test {
 protected:
  // News is checked against one key, not a table, so a signature by any other key has to fail.
  test::SigningKey key = test::make_signing_key();
  std::expected<news::News, NewsError> verify(const std::string& bytes, const std::string& signature) {
    return news::verify_news(bytes, signature, key.public_key);
  }
};

TEST_F(VerifyNewsTest, SizeLimitComesBeforeTheSignature) {
  // The limit itself is still accepted; the first refused size is one byte more.
  const std::string exact = padded(news::MAX_NEWS_BYTES);
  EXPECT_TRUE(verify(exact, key.sign(exact)).has_value());
  const std::string over = padded(news::MAX_NEWS_BYTES + 1);
  EXPECT_EQ(verify(over, key.sign(over)).error(), NewsError(news::TooLarge{}));
  // Over the limit, a good signature and a meaningless one give the same error, which shows that
  // size is judged first. The call below shows that parsing alone applies the limit too.
  EXPECT_EQ(verify(over, "garbage").error(), NewsError(news::TooLarge{}));
  EXPECT_EQ(news::parse_news(over).error(), NewsError(news::TooLarge{}));
}

TEST_F(VerifyNewsTest, SignatureRules) {
  const std::string body = news_body(1);
  const std::string raw = key.sign_raw(body);
  const std::string text = test::base64(raw);
  const test::SigningKey other = test::make_signing_key();
  // This is the encoding of the identity point, y = 1. Used as key and as R together with S = 0,
  // it satisfies the bare verification equation for every message, so the verifier has to refuse
  // small-order points explicitly.
  std::array<std::uint8_t, 32> identity{};
  identity[0] = 1;
  std::string trivial(64, '\0');
  trivial[0] = 1;
  struct Case {
    const char* name;
    std::string body;
    std::string signature;
    std::array<std::uint8_t, 32> key;
    bool accepted;
  };
  // Each case brings its own key because the small-order one needs a different one. The appended
  // blank leaves the JSON valid, so that body is refused only because the signature covers the
  // exact bytes. The 65-byte signature encodes to 88 characters, the same as a correct one, and so
  // needs a check after decoding.
  const std::vector<Case> cases = {
      {"as published", body, text + "\n", key.public_key, true},
      {"blanks around", body, " " + text + " \n", key.public_key, true},
      {"no padding", body, text.substr(0, 86), key.public_key, false},
      {"one more padding", body, text + "=", key.public_key, false},
      {"63 bytes", body, test::base64(raw.substr(0, 63)), key.public_key, false},
      {"65 bytes", body, test::base64(raw + "x"), key.public_key, false},
      {"another key", body, other.sign(body), key.public_key, false},
      {"one byte appended", body + " ", text, key.public_key, false},
      {"small-order key", body, test::base64(trivial), identity, false},
  };
  for (const Case& c : cases) {
    const auto got = news::verify_news(c.body, c.signature, c.key);
    if (c.accepted) {
      EXPECT_TRUE(got.has_value()) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), NewsError(news::InvalidSignature{})) << c.name;
    }
  }
  // The signature is checked before the content.
  const std::string broken = "{not json";
  // The same broken body is signed twice: by a stranger it fails as a signature, by the right key
  // it gets as far as the JSON error. Unsigned text therefore never reaches the parser.
  EXPECT_EQ(verify(broken, other.sign(broken)).error(), NewsError(news::InvalidSignature{}));
  const auto json_error = verify(broken, key.sign(broken));
  ASSERT_FALSE(json_error.has_value());
  ASSERT_TRUE(std::holds_alternative<news::InvalidJson>(json_error.error()));
  // Only the position suffix is compared, which leaves the rest of the parser's message free to
  // change.
  EXPECT_NE(std::get<news::InvalidJson>(json_error.error()).text.find(" at line 1 column "), std::string::npos);
}

TEST(ParseNews, ItemCountAndMaintenanceTime) {
  // Thirty items is the most a body may have. One more refuses the whole news instead of cutting
  // the list.
  EXPECT_EQ(news::parse_news(news_body(30))->items.size(), 30u);
  EXPECT_EQ(news::parse_news(news_body(31)).error(), NewsError(news::TooManyItems{}));
  for (const char* until : {"00:00", "23:59", "09:30"}) {
    // The message holds a control character and still passes: only the time decides whether
    // maintenance is valid.
    const auto got = news::parse_news(news_body(1, {{"until", until}, {"message", "\x01 any"}}));
    ASSERT_TRUE(got.has_value()) << until;
    EXPECT_EQ(got->maintenance->until, until);
  }
  // The form is exactly two ASCII digits, a colon and two ASCII digits, with hours up to 23 and
  // minutes up to 59. Blanks are not trimmed. One entry starts with a full-width zero, which a
  // digit test that knows Unicode would let through.
  for (const char* until : {"24:00", "9:30", "09:60", "09-30", "09:30 ", " 09:30", "0930", "", "０9:30", "ab:cd"}) {
    EXPECT_EQ(news::parse_news(news_body(1, {{"until", until}, {"message", "m"}})).error(),
              NewsError(news::InvalidMaintenance{}))
        << until;
  }
}

TEST(ParseNews, AuthorsAreTrimmedOrDropped) {
  std::string syllables;
  // Each syllable takes three bytes in UTF-8, so 24 of them are 72 bytes. They are kept and a 25th
  // is not, so the limit counts characters and not bytes.
  for (int i = 0; i < 24; ++i) syllables += "가";
  struct Case {
    nlohmann::json author;
    std::optional<std::string> kept;
  };
  // White space is removed from the ends first. A control character left inside drops the whole
  // author instead of being cut out, and so does too great a length.
  const std::vector<Case> cases = {
      {"  운영팀  ", "운영팀"},
      {"\u3000관리자\u00a0", "관리자"},  // Unicode white space
      {"  ", std::nullopt},
      {"", std::nullopt},
      {syllables, syllables},
      {syllables + "가", std::nullopt},
      {"a\tb", std::nullopt},
      {"a\u0085b", std::nullopt},
      {"a\x7f", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    // Maintenance and links are left out altogether here, so this also shows that both may be
    // absent and not only null or empty.
    const nlohmann::json body = {{"version", 1}, {"items", {item(c.author)}}};
    const auto got = news::parse_news(body.dump());
    ASSERT_TRUE(got.has_value()) << c.author;
    ASSERT_EQ(got->items.size(), 1u);
    EXPECT_EQ(got->items[0].author, c.kept) << c.author;
    // Losing the author must not cost the item: title and text stay as they were.
    EXPECT_EQ(got->items[0].title, "t");
    EXPECT_EQ(got->items[0].body, "b");
  }
}

TEST(AllowedLink, Table) {
  // The hosts come from the same table the rule uses, so the cases stay right when a host changes.
  const news::LinkHosts& hosts = news::link_hosts();
  const std::string& domain = hosts.service_domain;
  // The service domain admits subdomains at any depth, but the match needs a dot in front, so
  // "evil" joined directly to it is refused. The two chat hosts match only as a whole. Host names
  // ignore letter case while the scheme does not. A port or user information is refused even for a
  // good host, yet '@' and ':' are fine in the path.
  const std::vector<std::pair<std::string, bool>> cases = {
      {host_link(domain), true},
      {host_link(domain, ""), true},
      {host_link("www." + domain, "/rules?x=1#top"), true},
      {host_link("a.b." + domain), true},
      {host_link("WWW." + [&] { std::string up = domain; for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c))); return up; }()), true},
      {host_link(hosts.chat_invite_host, "/abc"), true},
      {host_link(hosts.chat_web_host, "/invite/abc"), true},
      {"http://" + domain + "/", false},
      {"HTTPS://" + domain + "/", false},
      {"Https://" + domain + "/", false},
      {host_link(domain + ":443"), false},
      {host_link("user@" + domain), false},
      {host_link("user:pw@" + domain), false},
      {host_link(domain, "/@player:1"), true},
      {host_link(domain, "/a b"), false},
      {host_link(domain, "/a\\b"), false},
      {host_link(domain, "/a\tb"), false},
      {host_link(domain, "/a\u0085b"), false},
      {host_link(domain, "/a\x7f"), false},
      {host_link("evil" + domain), false},
      {host_link(domain + ".evil.example"), false},
      {host_link("x." + hosts.chat_web_host), false},
      {host_link("x." + hosts.chat_invite_host), false},
      {host_link(""), false},
      {"https://", false},
      {"https://?q", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(news::allowed_link(url), allowed) << url;
}

TEST(ParseNews, RefusedLinksAreDroppedTheRestKept) {
  const std::string& domain = news::link_hosts().service_domain;
  // Two links are good, one uses plain http and one points to a foreign host. The bad ones become
  // empty on their own and take neither the other links nor the items with them.
  const nlohmann::json links = {{"discord", host_link(news::link_hosts().chat_invite_host, "/x")},
                                {"home", "http://" + domain + "/"},
                                {"rules", host_link("rules." + domain)},
                                {"forum", host_link("forum.example")}};
  const auto got = news::parse_news(news_body(2, nullptr, links));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->links.discord, host_link(news::link_hosts().chat_invite_host, "/x"));
  EXPECT_EQ(got->links.home, std::nullopt);
  EXPECT_EQ(got->links.rules, host_link("rules." + domain));
  EXPECT_EQ(got->links.forum, std::nullopt);
  EXPECT_EQ(got->version, 3u);
  EXPECT_EQ(got->items.size(), 2u);
}

TEST(NewsKey, DeployKeyDecodes) {
  EXPECT_EQ(news::builtin_key_text().size(), 45u);
  // Having the right length does not make the bytes a key; they must also be a valid curve point.
  EXPECT_EQ(crypto_core_ed25519_is_valid_point(news::builtin_key().data()), 1);
}

// The fetch: news.json and its signature from "/launcher/", any failure is no news.
class FetchNewsTest : public test::WorldTest {
 protected:
  static constexpr std::string_view APPDATA = R"(C:\Users\gamer\AppData\Roaming)";
  static constexpr std::string_view STATE_FILE = R"(C:\Users\gamer\AppData\Roaming\RUVO Launcher\state.json)";
  static constexpr std::string_view LOG_FILE = R"(C:\Users\gamer\AppData\Roaming\RUVO Launcher\launcher.log)";

  // APPDATA has to be set before save_state, because the state file lies below it. The certificate
  // authority has to be trusted before a client connects to the test server.
  void SetUp() override {
    test::trust_test_ca(world);
    world.set_env("APPDATA", std::string(APPDATA));
    world.set_env("RUVO_TEST_NEWS_KEY", key.public_base64());
    commands::Saved saved;
    saved.name = "gamer";
    saved.manifest_version = 9;
    ASSERT_TRUE(commands::save_state(saved).has_value());
    // Saved as raw text so that later comparisons notice any rewrite of the file, not just changed
    // values.
    state_before = world.read_file(STATE_FILE);
  }
  void publish(const std::string& body, const std::string& signature) {
    server.serve("/launcher/news.json", test::Reply{.body = body});
    server.serve("/launcher/news.json.sig", test::Reply{.body = signature});
  }
  std::optional<news::News> fetch() {
    const auto client = http::files_client(server.base_url());
    // A function that returns a value can't use ASSERT, which returns without one, so this is only
    // an EXPECT.
    EXPECT_TRUE(client.has_value());
    return news::fetch_news(*client);
  }

  test::SigningKey key = test::make_signing_key();
  test::HttpServer server;
  std::string state_before;
};

TEST_F(FetchNewsTest, SignedNewsArrivesCleaned) {
  const std::string body = news_body(2, {{"until", "23:00"}, {"message", "점검"}},
                                     {{"home", host_link(news::link_hosts().service_domain)}, {"forum", "http://x"}});
  publish(body, key.sign(body));
  const auto got = fetch();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->items.size(), 2u);
  EXPECT_EQ(got->maintenance->message, "점검");
  EXPECT_TRUE(got->links.home.has_value());
  EXPECT_FALSE(got->links.forum.has_value());
  const auto requests = server.requests();
  // Exactly two requests, the body before its signature.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/launcher/news.json");
  EXPECT_EQ(requests[1].path, "/launcher/news.json.sig");
}

TEST_F(FetchNewsTest, AnyFailureIsNoNewsAndChangesNothing) {
  const std::string good = news_body(1);
  // Well above the limit, so that the download itself is longer than the one byte past the limit
  // used in a case below.
  const std::string big = padded(70'000);
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  // Every case sets both addresses again, so no reply from the case before can take part. The one
  // signed over a prefix covers a client that stops reading one byte past the limit: the signature
  // then fits the bytes it holds, and only the size rule refuses them. The byte 0xFF occurs in no
  // UTF-8 text.
  const std::vector<Case> cases = {
      {"foreign key", [&] { publish(good, test::make_signing_key().sign(good)); }},
      {"too large", [&] { publish(big, key.sign(big)); }},
      {"too large, signed over the first 65,537 bytes",
       [&] { publish(big, key.sign(big.substr(0, news::MAX_NEWS_BYTES + 1))); }},
      {"signature not UTF-8", [&] { publish(good, "\xff" + key.sign(good)); }},
      {"31 items", [&] { const std::string b = news_body(31); publish(b, key.sign(b)); }},
      {"bad maintenance", [&] {
         const std::string b = news_body(1, {{"until", "24:00"}, {"message", ""}});
         publish(b, key.sign(b));
       }},
      {"no news", [&] {
         server.serve("/launcher/news.json", test::Reply{.status = 404});
         server.serve("/launcher/news.json.sig", test::Reply{.body = key.sign(good)});
       }},
      {"no signature", [&] {
         server.serve("/launcher/news.json", test::Reply{.body = good});
         server.serve("/launcher/news.json.sig", test::Reply{.status = 500});
       }},
  };
  for (const Case& c : cases) {
    c.arrange();
    EXPECT_EQ(fetch(), std::nullopt) << c.name;
    // Failed news must leave the saved name and manifest version byte for byte as they were.
    EXPECT_EQ(world.read_file(STATE_FILE), state_before) << c.name;
  }
  EXPECT_EQ(world.read_file(LOG_FILE), "");  // nothing is logged
}

TEST(NewsKey, TestBuildsTakeTheKeyFromTheEnvironment) {
  test::TempWorld world;
  world.set_env("APPDATA", R"(C:\Users\gamer\AppData\Roaming)");
  // The variable is cleared first so that the next call returns the stored key, which the last
  // step needs for comparison.
  world.set_env("RUVO_TEST_NEWS_KEY", std::nullopt);
  const auto deployed = news::builtin_key();
  const auto key = test::make_signing_key();
  world.set_env("RUVO_TEST_NEWS_KEY", key.public_base64());
  EXPECT_EQ(news::builtin_key(), key.public_key);
  world.set_env("RUVO_TEST_NEWS_KEY", "not-a-key");
  // An unreadable value falls back to the stored key, and unlike a failed fetch this is logged.
  EXPECT_EQ(news::builtin_key(), deployed);
  EXPECT_NE(world.read_file(R"(C:\Users\gamer\AppData\Roaming\RUVO Launcher\launcher.log)").find("RUVO_TEST_NEWS_KEY"),
            std::string::npos);
}

}  // namespace
}  // namespace ruvo
