// News and outside links through the dispatcher, with a loopback HTTPS file server and the
// stand-in opener.
#include <gtest/gtest.h>

#include <fstream>

#include "main_screen_fixture.h"

namespace ruvo::test {
namespace {

constexpr const char* NO_LINK = "주소가 없습니다.";

class NewsTest : public MainScreenTest {
 protected:
  void SetUp() override {
    MainScreenTest::SetUp();
    set_facts(world, {{"opener", program_path("standin_opener")}});
  }

  // The JSON library writes these keys in sorted order while the expected answer starts with
  // `version`, so the answer is not an echo of the served bytes.
  static std::string feed(const nlohmann::json& links) {
    return nlohmann::json{{"version", 5},
                          {"items", {{{"date", "2026-12-01"},
                                      {"kind", "notice"},
                                      {"title", "<b>점검</b>"},
                                      {"body", "본문"},
                                      {"author", nullptr}}}},
                          {"maintenance", nullptr},
                          {"links", links}}
        .dump();
  }
  // The feed padded with trailing blanks to exactly `size` bytes.
  static std::string padded(const nlohmann::json& links, std::size_t size) {
    // Blanks after a JSON document are legal, so length is all that changes. `size` must be at
    // least the feed's own length, or the resize would cut it.
    std::string body = feed(links);
    body.resize(size, ' ');
    return body;
  }
  void publish(const std::string& body, std::optional<std::string> signature = std::nullopt) {
    files.serve("/launcher/news.json", Reply{.body = body});
    // Without a given signature the body is signed with the fixture's key, padding included.
    files.serve("/launcher/news.json.sig", Reply{.body = signature.value_or(key.sign(body))});
  }
  std::vector<nlohmann::json> opened() const {
    std::vector<nlohmann::json> out;
    // If the opener never ran there is no log to read, and the result is an empty list.
    std::ifstream in(world.root() + "/opener.log.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line)["argv"]);
    return out;
  }
};

TEST_F(NewsTest, FeedIsAnsweredAsTextAndItsLinksOpen) {
  publish(feed({{"home", "https://ruvo.kr/"}, {"discord", "https://evil.example.com/x"}}));
  EXPECT_EQ(call("get_news"),
            ok(R"({"version":5,"items":[{"date":"2026-12-01","kind":"notice","title":"<b>점검</b>","body":"본문",)"
               R"("author":null}],"maintenance":null,"links":{"discord":null,"home":"https://ruvo.kr/",)"
               R"("rules":null,"forum":null}})"));
  EXPECT_EQ(call("open_link", {{"kind", "home"}}), ok("null"));
  // `discord` was in the feed but its address came back as null; `forum` and `rules` were not in
  // it. The rest show that a kind must match exactly, with no trimming or change of case.
  for (const char* kind : {"discord", "forum", "rules", "Home", " home", "", "web"}) {
    EXPECT_EQ(call("open_link", {{"kind", kind}}), err(NO_LINK)) << kind;
  }
  EXPECT_EQ(opened(), std::vector<nlohmann::json>{nlohmann::json::array({"https://ruvo.kr/"})});

  // A failing opener is the command's error, mapped for the player.
  world.set_env("RUVO_OPENER_EXIT", "3");
  const Answer failed = call("open_link", {{"kind", "home"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.text, NO_LINK);
}

TEST_F(NewsTest, SizeLimitAndSignature) {
  const nlohmann::json links = {{"rules", "https://wiki.ruvo.kr/rules"}};
  // 65,536 bytes is the largest feed accepted.
  publish(padded(links, 65'536));
  const Answer exact = call("get_news");
  ASSERT_TRUE(exact.ok);
  EXPECT_NE(exact.text, "null");
  EXPECT_EQ(call("open_link", {{"kind", "rules"}}), ok("null"));

  // One byte more, or a signature by another key: no feed, and the links are forgotten.
  publish(padded(links, 65'537));
  EXPECT_EQ(call("get_news"), ok("null"));
  EXPECT_EQ(call("open_link", {{"kind", "rules"}}), err(NO_LINK));

  // A good feed comes in between so that there are links again for the wrongly signed one to
  // clear.
  publish(feed(links));
  ASSERT_NE(call("get_news").text, "null");
  publish(feed(links), make_signing_key().sign(feed(links)));
  EXPECT_EQ(call("get_news"), ok("null"));
  EXPECT_EQ(call("open_link", {{"kind", "rules"}}), err(NO_LINK));

  files.serve("/launcher/news.json", Reply{.status = 404});
  EXPECT_EQ(call("get_news"), ok("null"));
  // The one opening is from the feed of exactly 65,536 bytes; the refused calls never reached the
  // opener.
  EXPECT_EQ(opened().size(), 1u);
}

TEST_F(NewsTest, NoLinkBeforeAnyNews) {
  // The test makes no `get_news` call first, so even the known kinds have no address.
  for (const char* kind : {"discord", "home", "rules", "forum"}) {
    EXPECT_EQ(call("open_link", {{"kind", kind}}), err(NO_LINK)) << kind;
  }
  EXPECT_TRUE(opened().empty());
}

}  // namespace
}  // namespace ruvo::test
