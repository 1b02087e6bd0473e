// The messages of the transport without replies of its own (the system web view on Windows)
// and the envelopes of answers and events: the same source runs on Linux and under wine.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "main/page_message.h"
#include "record/tree.h"

namespace ruvo::main {
namespace {

// "<id> invoke <name> <args>", "<id> listen <event>", "<id> refused <text>"; "-" for no id.
std::string describe(const PostedMessage& posted) {
  std::string out = posted.id ? std::to_string(*posted.id) : "-";
  if (const auto* listen = std::get_if<ListenMessage>(&posted.message))
    return out + (listen->listen ? " listen " : " unlisten ") + listen->event;
  if (const auto* invoke = std::get_if<InvokeMessage>(&posted.message))
    return out + " invoke " + invoke->name + " " + invoke->args.dump();
  return out + " refused " + std::get<RefusedMessage>(posted.message).error;
}

TEST(PostedMessage, CarriesTheCallsIdOrIsRefusedWithoutOne) {
  struct Case {
    std::string text;
    std::string read;
  };
  const std::string deep = std::string(record::MAX_JSON_DEPTH + 1, '[') + std::string(record::MAX_JSON_DEPTH + 1, ']');
  const Case cases[] = {
      {R"({"id":7,"kind":"invoke","name":"get_state","args":{}})", "7 invoke get_state {}"},
      {R"({"kind":"invoke","name":"get_state","id":0})", "0 invoke get_state {}"},
      {R"({"id":3,"kind":"invoke","name":"set_name","args":{"name":"a"}})", R"(3 invoke set_name {"name":"a"})"},
      {R"({"id":9007199254740991,"kind":"listen","event":"install://progress"})",
       "9007199254740991 listen install://progress"},
      {R"({"id":4,"kind":"unlisten","event":"launch://waiting"})", "4 unlisten launch://waiting"},
      // An id and a bad message: refused with the reason, answered to that id.
      {R"({"id":5,"kind":"other"})", "5 refused unknown message kind other"},
      {R"({"id":6,"kind":"listen","event":"bad name"})", "6 refused invalid event name bad name"},
      // Too deep to be read, yet its refusal goes back to its id.
      {R"({"id":8,"kind":"invoke","name":"x","args":)" + deep + "}", "8 refused " + record::too_deep_text()},
      {R"({"kind":"invoke","args":)" + deep + R"(,"id":9})", "9 refused " + record::too_deep_text()},
      {R"({"kind":"invoke","args":)" + deep + R"(,"x":{"id":10}})", "- refused " + record::too_deep_text()},
      {R"({"id":11,"args":)" + std::string(100'000, '['), "11 refused " + record::too_deep_text()},
      // No id that an answer could carry back.
      {R"({"kind":"invoke","name":"get_state"})", "- refused malformed message"},
      {R"({"id":-1,"kind":"invoke","name":"get_state"})", "- refused malformed message"},
      {R"({"id":1.5,"kind":"invoke","name":"get_state"})", "- refused malformed message"},
      {R"({"id":"7","kind":"invoke","name":"get_state"})", "- refused malformed message"},
      {R"({"id":9007199254740992,"kind":"invoke","name":"get_state"})", "- refused malformed message"},
      {R"([7])", "- refused malformed message"},
      {"not json", "- refused malformed message"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(read_posted_message(c.text)), c.read) << c.text;
}

TEST(Envelopes, AnswersAndEventsAreJsonThePageReads) {
  EXPECT_EQ(answer_json(std::nullopt, R"({"b":1,"a":2})"), R"({"ok":{"b":1,"a":2}})");
  EXPECT_EQ(answer_json(12, "null"), R"({"id":12,"ok":null})");
  EXPECT_EQ(rejection_json(std::nullopt, "cancelled"), R"({"err":"cancelled"})");
  EXPECT_EQ(rejection_json(3, "경로 \"C:\\게임\"\n없음"), "{\"id\":3,\"err\":\"경로 \\\"C:\\\\게임\\\"\\n없음\"}");
  // Bytes that are no UTF-8 cannot break the envelope.
  const std::string broken = rejection_json(1, "a\xFF" "b");
  EXPECT_TRUE(nlohmann::json::accept(broken)) << broken;
  EXPECT_EQ(event_json("install://progress", R"({"done":1,"total":2})"),
            R"({"event":"install://progress","payload":{"done":1,"total":2}})");
  EXPECT_EQ(event_json("updater://error", R"("x")"), R"({"event":"updater://error","payload":"x"})");
  // What the host posts reads back as the same values.
  const auto reread = nlohmann::json::parse(answer_json(9007199254740991u, R"([1,"두"])"));
  EXPECT_EQ(reread["id"].get<std::uint64_t>(), 9007199254740991u);
  EXPECT_EQ(reread["ok"][1], "두");
}

}  // namespace
}  // namespace ruvo::main
