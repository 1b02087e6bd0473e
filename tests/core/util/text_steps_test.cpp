// The walks the diagnostics layer reads child-process output and settings lists with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crash/crash.h"
#include "env/env.h"
#include "gamedir/gamedir.h"
#include "util/util.h"

namespace ruvo {
namespace {

// The walk holds the position between calls, so a single walk has to serve the whole text. An
// empty result means the end, not a blank line, because blank lines are skipped inside
// trimmed_lines.
std::vector<std::string> all_trimmed_lines(std::string_view text) {
  std::vector<std::string> out;
  util::LineWalk walk(text);
  while (const auto line = env::trimmed_lines(walk)) out.emplace_back(*line);
  return out;
}

// As above, but cut at a character of the caller's choice; pieces that trim to nothing are skipped
// without ending the walk.
std::vector<std::string> all_trimmed_pieces(std::string_view text, char32_t sep) {
  std::vector<std::string> out;
  util::SplitWalk walk(text, sep);
  while (const auto piece = crash::trimmed_pieces(walk)) out.emplace_back(*piece);
  return out;
}

std::vector<std::pair<std::string, std::string>> all_key_values(std::string_view text,
                                                                char32_t sep) {
  std::vector<std::pair<std::string, std::string>> out;
  util::SplitWalk walk(text, sep);
  while (const auto kv = gamedir::next_key_value(walk)) out.emplace_back(kv->key, kv->value);
  return out;
}

// Trimming covers Unicode white space too: the ideographic space E3 80 80 goes from both ends of
// the NVIDIA line, while the text between stays as it is.
TEST(TrimmedLines, TrimsAndSkipsBlankLines) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"   \n\t\r\n", {}},
      {"  a  \n   \n\tb\r\n\r\n c", {"a", "b", "c"}},
      {"x\r", {"x"}},  // a lone carriage return is white space once trimmed
      {"\xE3\x80\x80" "NVIDIA|1.2\xE3\x80\x80\n", {"NVIDIA|1.2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(all_trimmed_lines(c.text), c.lines) << testing::PrintToString(c.text);
  }
}

// The separator is a code point, so its whole UTF-8 sequence has to match. Comparing only the
// first byte would cut the 한 case inside 했 as well.
TEST(TrimmedPieces, SplitsAtTheWholeSeparatorCharacter) {
  struct Case {
    std::string text;
    char32_t sep;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"", U',', {}},
      {" , ,, ", U',', {}},
      {"a, b,,  ,c ", U',', {"a", "b", "c"}},
      {"only", U',', {"only"}},
      {"a|b|", U'|', {"a", "b"}},
      // 한 (ED 95 9C) separates; 했 (ED 96 88) shares its first byte and does not.
      {"x\xED\x95\x9Cy \xED\x96\x88 z", U'\uD55C', {"x", "y \xED\x96\x88 z"}},
      {"a\xC2\xB7" "b", U'\u00B7', {"a", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(all_trimmed_pieces(c.text, c.sep), c.pieces) << testing::PrintToString(c.text);
  }
}

// Only the first equals sign splits, so "http=a=b" gives the key "http" and the value "a=b". A
// piece without one is passed over and the walk goes on, whereas an empty key or an empty value
// still makes a pair. Both sides are trimmed and the key is lower-cased.
TEST(NextKeyValue, SplitsEachPieceAtItsFirstEquals) {
  struct Case {
    std::string text;
    char32_t sep;
    std::vector<std::pair<std::string, std::string>> pairs;
  };
  const std::vector<Case> cases = {
      {"", U';', {}},
      {"  HTTPS  =  proxy:8080  ", U';', {{"https", "proxy:8080"}}},
      {"http=a=b;noequals; =v ;ftp=", U';', {{"http", "a=b"}, {"", "v"}, {"ftp", ""}}},
      {"\xC3\x89T\xC3\x89=x", U';', {{"\xC3\x89t\xC3\x89", "x"}}},  // only ASCII is folded
      {"a=1 b=2", U' ', {{"a", "1"}, {"b", "2"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(all_key_values(c.text, c.sep), c.pairs) << testing::PrintToString(c.text);
  }
}

// A version is kept only if it has at most eight parts, each made of digits, and at most 80
// characters. Anything else leaves the version empty but keeps the entry, so a line always yields
// one. The name is cut at 80 characters: korean80 is 240 bytes long and survives whole, and the
// 81st character is dropped.
TEST(GpuLines, OneEntryPerLineWhileTheCountLasts) {
  const std::string korean80 = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "\xEA\xB0\x80";  // 가
    return s;
  }();
  // Two characters plus 78 nines make exactly 80, the longest version accepted; the Long81 case
  // adds one more.
  const std::string digits80 = "1." + std::string(78, '9');
  struct Case {
    std::string line;
    env::GpuInfo entry;
  };
  const std::vector<Case> cases = {
      {"NVIDIA GeForce RTX 3060|31.0.15.3623", {"NVIDIA GeForce RTX 3060", "31.0.15.3623"}},
      {"Intel UHD| \t27.20.100.8681 ", {"Intel UHD", "27.20.100.8681"}},
      {"NoBar", {"NoBar", ""}},
      {"Empty|", {"Empty", ""}},
      {"Blank|   ", {"Blank", ""}},
      {"Letters|1.2.x", {"Letters", ""}},
      {"Eight|1.2.3.4.5.6.7.8", {"Eight", "1.2.3.4.5.6.7.8"}},
      {"Nine|1.2.3.4.5.6.7.8.9", {"Nine", ""}},
      {"EmptyPart|1..2", {"EmptyPart", ""}},
      {"Long80|" + digits80, {"Long80", digits80}},
      {"Long81|" + digits80 + "9", {"Long81", ""}},
      {"Second|1.0|2.0", {"Second", ""}},
      {korean80 + "\xEB\x82\x98|1", {korean80, "1"}},  // cut by characters, not bytes
      {"|1", {"", "1"}},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) lines.push_back(c.line);
  // The entry already present shows that new ones are appended, which is why the results are
  // compared from index 1 on.
  std::vector<env::GpuInfo> gpus{{"already", ""}};
  env::extend_gpu_entries(lines, lines.size(), gpus);
  ASSERT_EQ(gpus.size(), cases.size() + 1);
  EXPECT_EQ(gpus[0].name, "already");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(gpus[i + 1], cases[i].entry) << cases[i].line;
  }
}

// parse_gpu_lines moves the front of the span past the lines it took, so repeated calls carry on
// where the last one stopped. It returns true only if it took at least one line: a count of 0
// takes none, a count of 5 with one line left takes that one, and the next call finds the span
// empty.
TEST(GpuLines, TakesNoMoreThanTheCount) {
  std::vector<std::string> lines = {"A|1", "B|2", "C|3"};
  std::span<std::string> remaining(lines);
  std::vector<env::GpuInfo> gpus;

  EXPECT_FALSE(env::parse_gpu_lines(remaining, 0, gpus));
  EXPECT_EQ(remaining.size(), 3u);
  EXPECT_TRUE(env::parse_gpu_lines(remaining, 2, gpus));
  ASSERT_EQ(remaining.size(), 1u);
  EXPECT_EQ(remaining.front(), "C|3");
  EXPECT_TRUE(env::parse_gpu_lines(remaining, 5, gpus));
  EXPECT_FALSE(env::parse_gpu_lines(remaining, 5, gpus));
  const std::vector<env::GpuInfo> expected = {{"A", "1"}, {"B", "2"}, {"C", "3"}};
  EXPECT_EQ(gpus, expected);

  std::vector<env::GpuInfo> capped;
  // With a count of 1 the walk ends after X, although two more lines are there.
  env::extend_gpu_entries({"X|1", "Y|2", "Z|3"}, 1, capped);
  EXPECT_EQ(capped, (std::vector<env::GpuInfo>{{"X", "1"}}));
}

}  // namespace
}  // namespace ruvo
