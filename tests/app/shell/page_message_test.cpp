// The readers of what the page posts and of what reaches the single-instance socket, as
// tables; the window tests drive the same readers through the real window.
#include "main/page_message.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "main/raise_request.h"
#include "record/tree.h"
#include "util/util.h"

namespace ruvo::main {
namespace {

// "listen <event>", "unlisten <event>", "invoke <name> <args>" or "refused <text>".
std::string describe(const PageMessage& message) {
  // The branches are tried in turn because get_if gives null when the variant holds another type.
  // The result is one flat string, so a table row can check the kind and the contents in one
  // comparison.
  if (const auto* listen = std::get_if<ListenMessage>(&message)) {
    return (listen->listen ? "listen " : "unlisten ") + listen->event;
  }
  // dump() without arguments writes no whitespace, so expected arguments in the tables must be in
  // compact form.
  if (const auto* invoke = std::get_if<InvokeMessage>(&message))
    return "invoke " + invoke->name + " " + invoke->args.dump();
  // std::get throws if the message is none of the three types, so an unexpected type fails the
  // test and does not pass as a refusal.
  return "refused " + std::get<RefusedMessage>(message).error;
}

TEST(PageMessage, EveryTextIsAListenAnInvokeOrARefusal) {
  struct Case {
    // Views suffice here because the rows are string literals; a row built at run time would leave
    // them dangling.
    std::string_view text;
    std::string_view read;
  };
  // Absent and null args both read as {}, while an array is passed on as it came. Broken JSON, a
  // non-object and a field of the wrong type share one refusal text; an unknown kind or a bad
  // event name is quoted back.
  const Case cases[] = {
      {R"({"kind":"invoke","name":"get_state","args":{"a":1}})", R"(invoke get_state {"a":1})"},
      {R"({"kind":"invoke","name":"get_state"})", "invoke get_state {}"},
      {R"({"kind":"invoke","name":"get_state","args":null})", "invoke get_state {}"},
      {R"({"kind":"invoke","name":"x","args":[1,"b"]})", R"(invoke x [1,"b"])"},
      {R"({"kind":"invoke","name":7})", "refused malformed message"},
      {R"({"kind":"listen","event":"install://progress"})", "listen install://progress"},
      {R"({"kind":"unlisten","event":"a-b_c:1/2"})", "unlisten a-b_c:1/2"},
      {R"({"kind":"listen","event":"bad name"})", "refused invalid event name bad name"},
      {R"({"kind":"listen","event":""})", "refused invalid event name "},
      {R"({"kind":"listen"})", "refused malformed message"},
      {R"({"kind":"other"})", "refused unknown message kind other"},
      {R"({"kind":7})", "refused malformed message"},
      {R"({"name":"get_state"})", "refused malformed message"},
      {R"(["invoke"])", "refused malformed message"},
      {R"("hello")", "refused malformed message"},
      {R"({"kind":"invoke","name":"x",)", "refused malformed message"},
      {"", "refused malformed message"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(read_page_message(c.text)), c.read) << c.text;
}

// set_name with its name wrapped in arrays, the whole message `depth` levels deep.
std::string set_name_nested_to(std::size_t depth) {
  // The message object and its args object are two of the levels, so depth 64 takes 62 arrays. A
  // depth below 2 would wrap around, as the type is unsigned.
  const std::string name = std::string(depth - 2, '[') + R"("n")" + std::string(depth - 2, ']');
  return R"({"kind":"invoke","name":"set_name","args":{"name":)" + name + "}}";
}

TEST(PageMessage, TextsNestedDeeperThanTheLimitAreRefusedBeforeTheyAreBuilt) {
  const std::size_t limit = record::MAX_JSON_DEPTH;
  const std::string at_limit = set_name_nested_to(limit);
  // The outer object starts with "kind", so the first match is the args object. The cut runs to
  // the end of the text and still holds the message's own closing brace, which the expectation
  // below drops.
  const std::string arguments = at_limit.substr(at_limit.find(R"({"name")"));
  EXPECT_EQ(describe(read_page_message(at_limit)),
            "invoke set_name " + arguments.substr(0, arguments.size() - 1));
  // 20,000 levels overflowed the stack when the tree was copied.
  for (const std::size_t depth : {limit + 1, std::size_t{20'000}}) {
    EXPECT_EQ(describe(read_page_message(set_name_nested_to(depth))),
              "refused " + record::too_deep_text())
        << depth;
  }
  // Deep but broken: the depth is met first.
  EXPECT_EQ(describe(read_page_message(R"({"kind":"invoke","args":)" + std::string(100'000, '['))),
            "refused " + record::too_deep_text());
  // The number is spelled out, so a change of the limit in this text has to be made here too.
  EXPECT_EQ(record::too_deep_text(), "JSON nested deeper than 64 levels");
}

TEST(PageMessage, RefusalsNameOnlyTheFirstCharactersOfWhatCame) {
  const std::string huge(1'000'000, 'x');
  // The ellipsis comes on top of the ECHO_CHARS characters that are kept.
  const std::string shown = std::string(util::ECHO_CHARS, 'x') + "\u2026";
  // The blank makes it no event name; it is the first of the characters shown.
  EXPECT_EQ(describe(read_page_message(R"({"kind":"listen","event":" )" + huge + R"("})")),
            "refused invalid event name  " + std::string(util::ECHO_CHARS - 1, 'x') + "\u2026");
  EXPECT_EQ(describe(read_page_message(R"({"kind":")" + huge + R"("})")),
            "refused unknown message kind " + shown);
  EXPECT_EQ(command_not_found_text(huge), "command " + shown + " not found");
  // A short name is quoted whole, with no ellipsis.
  EXPECT_EQ(command_not_found_text("no_such_command"), "command no_such_command not found");
}

TEST(RaiseRequest, OnlyALineRaiseRaisesAndLongSilenceIsRefused) {
  struct Case {
    // Owns its text, unlike the table above, because some rows are built at run time.
    std::string text;
    RaiseRequest read;
  };
  // Content is judged only once a newline has come: a run of 'a' stays incomplete up to exactly
  // MAX_RAISE_BYTES and is refused one byte later. Bytes after the newline are ignored, but a
  // carriage return before it counts as part of the line and spoils the match.
  const Case cases[] = {
      {"", RaiseRequest::incomplete},
      {"rai", RaiseRequest::incomplete},
      {"raise", RaiseRequest::incomplete},
      {"raise\n", RaiseRequest::raise},
      {"raise\nmore", RaiseRequest::raise},
      {"raise\r\n", RaiseRequest::refused},
      {"Raise\n", RaiseRequest::refused},
      {"\n", RaiseRequest::refused},
      {std::string(MAX_RAISE_BYTES, 'a'), RaiseRequest::incomplete},
      {std::string(MAX_RAISE_BYTES + 1, 'a'), RaiseRequest::refused},
      {std::string(MAX_RAISE_BYTES + 10, 'a') + "\n", RaiseRequest::refused},
  };
  for (const Case& c : cases) EXPECT_EQ(read_raise_request(c.text), c.read) << c.text;
}

}  // namespace
}  // namespace ruvo::main
