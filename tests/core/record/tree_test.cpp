// JSON read into a tree under the nesting limit.
#include "record/tree.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace ruvo::record {
namespace {

// Depth counts open arrays and objects, not the value inside them: arrays(2) is [[]] and
// objects(2) is {"a":{"a":1}}, both two levels deep. A text at MAX_JSON_DEPTH reads, and one level
// more gives too_deep_text() instead of a tree.
TEST(ReadTree, ReadsJsonUpToTheLimitAndRefusesDeeperBeforeBuildingIt) {
  const std::size_t limit = MAX_JSON_DEPTH;
  const auto arrays = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  const auto objects = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
    return text + "1" + std::string(depth, '}');
  };
  struct Case {
    std::string text;
    std::string error;  // empty: reads, and writes back as the same text
  };
  const Case cases[] = {
      {arrays(limit), ""},
      {objects(limit), ""},
      {R"({"a":"x","b":[1,{"c":null}]})", ""},
      {arrays(limit + 1), too_deep_text()},
      {objects(limit + 1), too_deep_text()},
      {arrays(20'000), too_deep_text()},
      {objects(20'000), too_deep_text()},
      // The depth is met before the text breaks.
      {std::string(100'000, '['), too_deep_text()},
      {"[1,",
       "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"[] x",
       "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
       "parsing value - invalid literal; last read: '[] x'; expected end of input"},
  };
  for (const Case& c : cases) {
    // The longest generated text, objects(20'000), has 120,001 characters, so the trace shows at
    // most the first 80.
    SCOPED_TRACE(c.text.substr(0, 80));
    const auto tree = read_tree(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(tree.has_value()) << tree.error();
      // dump() without an indent writes no spaces, so a case that is meant to read has to be
      // compact as well.
      EXPECT_EQ(tree->dump(), c.text);
    } else {
      ASSERT_FALSE(tree.has_value());
      EXPECT_EQ(tree.error(), c.error);
    }
  }
  // The table compares refusals with too_deep_text() itself, so the wording is pinned here once as
  // literal text.
  EXPECT_EQ(too_deep_text(), "JSON nested deeper than 64 levels");
}

}  // namespace
}  // namespace ruvo::record
