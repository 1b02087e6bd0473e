// The strict record reader, exercised through every record that uses it.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/json_value.h"
#include "config/state.h"
#include "install/installed_record.h"
#include "manifest/manifest.h"
#include "news/news.h"
#include "prefetch/prefetch.h"
#include "record/tree.h"

namespace ruvo {
namespace {

// One row: the text, and either the exact error text or a check of the record read.
template <class T>
struct Case {
  std::string name;
  std::string text;
  std::string error;  // empty: must read
  // Left null, the row asks only that the text reads.
  std::function<void(const T&)> check = nullptr;
};

// A failed ASSERT here returns from run_table, so the rows after it are not run, while a wrong
// error text is an EXPECT and lets the table go on. A failed ASSERT inside a row's check leaves
// just that lambda, and the next row still runs. The trace names the row in either case.
template <class T, class Reader>
void run_table(const std::vector<Case<T>>& cases, Reader read) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.text);
    auto result = read(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
      if (c.check) c.check(*result);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

using manifest::EntryKind;
using manifest::Manifest;

TEST(ManifestRecord, ReadingRules) {
  const std::string entry = R"({"path":"Models/GTA3.img","size":5,"sha256":"ab","kind":"check"})";
  // Error texts are compared whole, so the column is part of what is fixed here. It counts from 1
  // and marks where the reader stood when it gave up. A bad number or text is reported at its last
  // character: in {"version":1.0} the number fills columns 12 to 14, hence 14. A wrong list or map
  // is reported at its opening bracket, a missing field or a short array at the closing one, and a
  // duplicate field at the closing quote of the second key, before its value is read.
  const std::vector<Case<Manifest>> cases = {
      {"object in any order with unknown members at depth",
       R"({"remove":["old.asi"],"x":{"a":[1,{"b":null,"b":true}],"c":"d"},"files":[)" + entry +
           R"(],"min_launcher":"0.1.32","created":"2026-01-01T00:00:00Z","version":3})",
       "",
       [](const Manifest& m) {
         // The text lists its members in a different order from the record, and the unknown member
         // x even repeats the key b. Skipped content is not held to the duplicate rule that
         // applies to the record's own fields.
         EXPECT_EQ(m.version, 3u);
         EXPECT_EQ(m.created, "2026-01-01T00:00:00Z");
         EXPECT_EQ(m.min_launcher, "0.1.32");
         ASSERT_EQ(m.files.size(), 1u);
         EXPECT_EQ(m.files[0].path, "Models/GTA3.img");
         EXPECT_EQ(m.files[0].size, 5u);
         EXPECT_EQ(m.files[0].sha256, "ab");
         EXPECT_EQ(m.files[0].kind, EntryKind::check);
         EXPECT_EQ(m.remove, std::vector<std::string>{"old.asi"});
       }},
      {"array form", R"([3,"t","v",[],[]])", "",
       [](const Manifest& m) {
         // In array form the position alone says which field a value belongs to: version, created,
         // min_launcher, files, remove. Reordering the fields of the record would therefore change
         // which arrays can be read.
         EXPECT_EQ(m.version, 3u);
         EXPECT_EQ(m.created, "t");
         EXPECT_EQ(m.min_launcher, "v");
         EXPECT_TRUE(m.files.empty());
         EXPECT_TRUE(m.remove.empty());
       }},
      {"array form of an entry", R"([1,"t","v",[["a\\b",7,"h","res"]],[]])", "",
       [](const Manifest& m) {
         // The outer record and its entries choose their form separately, so an array entry could
         // also stand inside an object manifest. The raw JSON a\\b is one backslash once decoded,
         // and the reader does not turn it into a slash.
         ASSERT_EQ(m.files.size(), 1u);
         EXPECT_EQ(m.files[0], (manifest::Entry{"a\\b", 7, "h", EntryKind::res}));
       }},
      {"array form too short", R"([3,"t","v"])",
       "invalid length 3, expected struct Manifest with 5 elements at line 1 column 11"},
      {"array form too long", R"([3,"t","v",[],[], 1])", "trailing characters at line 1 column 19"},
      {"empty object", "{}", "missing field `version` at line 1 column 2"},
      {"missing remove", R"({"version":1,"created":"t","min_launcher":"v","files":[]})",
       "missing field `remove` at line 1 column 57"},
      {"u64 zero", R"([0,"t","v",[],[]])", "",
       [](const Manifest& m) { EXPECT_EQ(m.version, 0u); }},
      {"u64 maximum", R"([18446744073709551615,"t","v",[],[]])", "",
       [](const Manifest& m) { EXPECT_EQ(m.version, 18446744073709551615u); }},
      {"u64 overflow", R"([18446744073709551616,"t","v",[],[]])",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 21"},
      {"negative", R"([-1,"t","v",[],[]])",
       "invalid value: integer `-1`, expected u64 at line 1 column 3"},
      {"negative zero", R"([-0,"t","v",[],[]])",
       "invalid value: integer `-0`, expected u64 at line 1 column 3"},
      {"fraction", R"({"version":1.0})",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 14"},
      {"exponent", R"({"version":1e3})",
       "invalid type: floating point `1e3`, expected u64 at line 1 column 14"},
      {"quoted number", R"({"version":"3"})",
       "invalid type: string \"3\", expected u64 at line 1 column 14"},
      {"duplicate field", R"({"files":[],"files":[]})",
       "duplicate field `files` at line 1 column 19"},
      {"known key differs in case", R"({"Version":1})", "missing field `version` at line 1 column 13"},
      {"trailing line feed", "[3,\"t\",\"v\",[],[]]\r\n\t \n", ""},
      {"trailing character", "[3,\"t\",\"v\",[],[]]\n x",
       "trailing characters at line 2 column 2"},
      {"second value", R"([3,"t","v",[],[]]{})", "trailing characters at line 1 column 18"},
      {"byte-order mark", "\xEF\xBB\xBF[3,\"t\",\"v\",[],[]]", "expected value at line 1 column 1"},
      {"not a record", R"("abc")",
       "invalid type: string \"abc\", expected struct Manifest at line 1 column 5"},
      {"entry not a record", R"([3,"t","v",[true],[]])",
       "invalid type: boolean `true`, expected struct Entry at line 1 column 16"},
      {"null for a text", R"([3,null,"v",[],[]])",
       "invalid type: null, expected a string at line 1 column 7"},
      {"files not a list", R"([3,"t","v",{},[]])",
       "invalid type: map, expected a sequence at line 1 column 12"},
      {"kind in capitals", R"([3,"t","v",[["p",1,"h","CHECK"]],[]])",
       "unknown variant `CHECK`, expected one of `check`, `file`, `res` at line 1 column 30"},
      {"kind as object", R"([3,"t","v",[["p",1,"h",{"res":null}]],[]])", "",
       [](const Manifest& m) { EXPECT_EQ(m.files.at(0).kind, EntryKind::res); }},
      {"kind object with a value", R"([3,"t","v",[["p",1,"h",{"res":1}]],[]])",
       "invalid type: integer `1`, expected unit variant at line 1 column 31"},
      {"kind object with two members", R"([3,"t","v",[["p",1,"h",{"res":null,"file":null}]],[]])",
       "expected value at line 1 column 36"},
      {"kind object with unknown name", R"([3,"t","v",[["p",1,"h",{"big":null}]],[]])",
       "unknown variant `big`, expected one of `check`, `file`, `res` at line 1 column 29"},
      {"escapes decoded", R"([3,"\u00e9\n","v",[],[]])", "",
       [](const Manifest& m) { EXPECT_EQ(m.created, "\xC3\xA9\n"); }},
      {"line and column on a later line", "{\n  \"version\": \"x\"\n}",
       "invalid type: string \"x\", expected u64 at line 2 column 16"},
  };
  // The element type of the table is deduced from cases, and the reader is passed as a plain
  // function, so the same loop serves records with different result types.
  run_table(cases, manifest::manifest_from_json);
}

// Syntax errors keep the JSON reader's wording but take our position form, and a record
// error that comes before a syntax error in the text wins over it.
TEST(ManifestRecord, SyntaxErrors) {
  // Each pair holds a text and the position that must end its message. The column is that of the
  // byte that cannot be accepted: in {"x":[1,,2]} the second comma is byte 9, and in {"x":tru} the
  // brace at 9 cuts the word short. Text that merely stops is reported at its last byte, which
  // gives 13 for the unfinished object and 0 for the empty text.
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"", "line 1 column 0"},
      {R"({"version":1,)", "line 1 column 13"},
      {R"({"x":[1,,2]})", "line 1 column 9"},
      {"{\"x\":\"a\x01\"}", "line 1 column 8"},
      {"{\"x\":\"\xFF\"}", "line 1 column 7"},
      {R"({"x":01})", "line 1 column 7"},
      {R"({"x":tru})", "line 1 column 9"},
  };
  for (const auto& [text, where] : broken) {
    SCOPED_TRACE(text);
    auto result = manifest::manifest_from_json(text);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().ends_with(" at " + where)) << result.error();
    EXPECT_EQ(result.error().find("json.exception"), std::string::npos) << result.error();
    EXPECT_EQ(result.error().find(", column"), std::string::npos) << result.error();
  }
  // The wrong type ends at column 14 and the stray word starts at 17. Getting the first error back
  // means fields are checked while the text is being read; parsing the whole text first and
  // checking the record afterwards would report the syntax error instead.
  auto first = manifest::manifest_from_json(R"({"version":"x", nonsense)");
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), "invalid type: string \"x\", expected u64 at line 1 column 14");
}

// Every reader of a stored or downloaded record, with the members a valid text needs
// besides the unknown member that nests it.
struct NestingReader {
  std::string_view name;
  // Written without braces or a leading comma, since nested_to joins it to the unknown member.
  // Empty for a reader that accepts an object with no known members.
  std::string_view members;
  std::function<std::optional<std::string>(std::string_view)> error_of;  // none: read
  bool says_why = true;  // the client's tree only says that it could not read
};

// The readers return different record types, so they cannot share one function type as they are.
// This wrapper drops the record and keeps the error, with nullopt meaning that the text was read.
// The reader is captured by value, so the returned function does not depend on the argument's
// lifetime.
template <class F>
std::function<std::optional<std::string>(std::string_view)> errors_of(F read) {
  return [read](std::string_view text) -> std::optional<std::string> {
    auto result = read(text);
    if (result) return std::nullopt;
    return result.error();
  };
}

TEST(EveryRecord, TextsNestedDeeperThanTheLimitAreRefused) {
  const NestingReader readers[] = {
      {"manifest", R"("version":1,"created":"","min_launcher":"","files":[],"remove":[])",
       errors_of(manifest::manifest_from_json)},
      {"installed.json", R"("manifest_version":0,"files":{})",
       errors_of(install::installed_from_json)},
      {"state.json", "", errors_of(commands::saved_from_json)},
      {"news", R"("version":1,"items":[])", errors_of(news::news_from_json)},
      {"pack index", R"("version":1,"packs":[])", errors_of(prefetch::index_from_json)},
      {"client's JSON", "",
       [](std::string_view text) -> std::optional<std::string> {
         // This parser's result carries no error text, so a fixed one takes its place; says_why is
         // false for this row to keep it from being compared.
         if (client::parse_json(text)) return std::nullopt;
         return "not read";
       },
       false},
  };
  const std::size_t limit = record::MAX_JSON_DEPTH;
  // The record object, then arrays in an unknown member up to `depth` levels.
  const auto nested_to = [](std::size_t depth, std::string_view members) {
    // The object itself is level one, so depth - 1 arrays go inside it: depth 3 gives {"x":[[]]}.
    // The depth must be at least 1, or the unsigned subtraction would wrap. The nested member
    // comes before the required ones, so a refusal cannot be caused by a missing field.
    std::string text = R"({"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']');
    // At the permitted depth the reader gets past the nesting and does need these members; without
    // them it would fail with a missing field and look as if the limit were too low.
    if (!members.empty()) text.append(",").append(members);
    return text + "}";
  };
  // The refusal points at the bracket that opens one level too many.
  const std::string refused =
      record::too_deep_text() + " at line 1 column " + std::to_string(5 + limit);
  for (const NestingReader& reader : readers) {
    SCOPED_TRACE(reader.name);
    // The limit itself is still allowed; the first refused depth is one more.
    EXPECT_EQ(reader.error_of(nested_to(limit, reader.members)), std::nullopt);
    // One level too many tests the exact boundary, and 20'000 tests that the depth of the rest
    // does not matter. Both must give the same message and column, because reading stops at the
    // first bracket beyond the limit. {"x": takes five bytes and the object uses one level, so
    // with a limit of 3 that bracket would be the third, at column 8.
    for (const std::size_t depth : {limit + 1, std::size_t{20'000}}) {
      SCOPED_TRACE(depth);
      const auto error = reader.error_of(nested_to(depth, reader.members));
      ASSERT_TRUE(error.has_value());
      if (reader.says_why) {
        EXPECT_EQ(*error, refused);
      }
    }
  }
}

using install::Installed;
using install::InstalledFile;

TEST(InstalledRecord, ReadingRules) {
  // The names under files are data, not fields, and follow another rule: a repeated file name
  // keeps its later value, while a repeated manifest_version is refused. Errors inside an entry
  // point into that entry: for a missing sha256 column 45 is the brace closing the entry, not the
  // one closing the record.
  const std::vector<Case<Installed>> cases = {
      {"empty record", R"({"manifest_version":0,"files":{}})", "",
       [](const Installed& r) { EXPECT_EQ(r, Installed{}); }},
      {"duplicate key keeps the later value",
       R"({"manifest_version":1,"files":{"a":{"size":1,"sha256":"x"},"a":{"size":2,"sha256":"y"}}})",
       "",
       [](const Installed& r) {
         ASSERT_EQ(r.files.size(), 1u);
         EXPECT_EQ(r.files.at("a"), (InstalledFile{2, "y"}));
       }},
      {"keys kept as written",
       R"({"manifest_version":1,"files":{"a/b":{"size":1,"sha256":"x"},"a\\b":{"size":2,"sha256":"y","at":[1]}}})",
       "",
       [](const Installed& r) {
         // Slash and backslash spellings stay two separate entries. Code that looks up a path has
         // to use the spelling in the record, since reading does not unify them. The second entry
         // also carries an unknown member, which is skipped.
         ASSERT_EQ(r.files.size(), 2u);
         EXPECT_EQ(r.files.at("a/b").size, 1u);
         EXPECT_EQ(r.files.at("a\\b").size, 2u);
       }},
      {"entry without sha256", R"({"manifest_version":1,"files":{"a":{"size":1}}})",
       "missing field `sha256` at line 1 column 45"},
      {"files as a list", R"({"manifest_version":1,"files":[]})",
       "invalid type: sequence, expected a map at line 1 column 31"},
      {"array forms", R"([9,{"a":[5,"h"]}])", "",
       [](const Installed& r) {
         EXPECT_EQ(r.manifest_version, 9u);
         EXPECT_EQ(r.files.at("a"), (InstalledFile{5, "h"}));
       }},
      {"array form too short", "[9]",
       "invalid length 1, expected struct Installed with 2 elements at line 1 column 3"},
      {"entry array too short", R"([9,{"a":[5]}])",
       "invalid length 1, expected struct InstalledFile with 2 elements at line 1 column 11"},
      {"entry of the wrong type", R"([9,{"a":5}])",
       "invalid type: integer `5`, expected struct InstalledFile at line 1 column 9"},
      {"duplicate field", R"({"manifest_version":1,"manifest_version":1})",
       "duplicate field `manifest_version` at line 1 column 40"},
  };
  run_table(cases, install::installed_from_json);
}

TEST(InstalledRecord, WrittenFormReadsBack) {
  Installed record;
  record.manifest_version = 7;
  // Files are added in an order that differs from the expected output, so the text below shows
  // that the writer's order comes from the names: A (0x41), z (0x7A), then the byte 0xC3.
  record.files["z.txt"] = {1, "aa"};
  record.files["\xC3\xA9.txt"] = {2, "bb"};  // bytes above 0x7F sort after ASCII
  record.files["A\\b.txt"] = {3, "cc"};
  const std::string text = install::installed_to_json(record);
  EXPECT_EQ(text,
            "{\n"
            "  \"manifest_version\": 7,\n"
            "  \"files\": {\n"
            "    \"A\\\\b.txt\": {\n"
            "      \"size\": 3,\n"
            "      \"sha256\": \"cc\"\n"
            "    },\n"
            "    \"z.txt\": {\n"
            "      \"size\": 1,\n"
            "      \"sha256\": \"aa\"\n"
            "    },\n"
            "    \"\xC3\xA9.txt\": {\n"
            "      \"size\": 2,\n"
            "      \"sha256\": \"bb\"\n"
            "    }\n"
            "  }\n"
            "}");
  auto back = install::installed_from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, record);
  // An empty map stays on one line as {} instead of opening an indented block.
  EXPECT_EQ(install::installed_to_json(Installed{}),
            "{\n  \"manifest_version\": 0,\n  \"files\": {}\n}");
}

using news::News;
using news::NewsKind;

TEST(NewsRecord, ReadingRules) {
  const std::string item = R"({"date":"d","kind":"update","title":"t","body":"b"})";
  // Version and items are required; maintenance and links may be missing. The two differ on null:
  // maintenance takes it as absent, links refuses it and wants an object or an array. The same
  // holds by position, so [1,[...]] reads although the record has four elements, while [1] stops
  // short of items. A links array may likewise end early, but a fifth value is refused where it
  // begins, at column 50. With two kinds the message says "expected `notice` or `update`", where
  // the manifest's three give "expected one of".
  const std::vector<Case<News>> cases = {
      {"only version and items", R"({"version":1,"items":[]})", "",
       [](const News& n) {
         EXPECT_EQ(n.version, 1u);
         EXPECT_FALSE(n.maintenance.has_value());
         EXPECT_EQ(n.links, news::Links{});
       }},
      {"item without author, unknown members ignored",
       R"({"version":1,"items":[{"date":"d","image":{"src":[1]},"kind":"notice","title":"t","body":"b"}]})",
       "",
       [](const News& n) {
         ASSERT_EQ(n.items.size(), 1u);
         EXPECT_EQ(n.items[0].kind, NewsKind::notice);
         EXPECT_FALSE(n.items[0].author.has_value());
       }},
      {"author null and author given",
       R"({"version":1,"items":[{"date":"d","kind":"update","title":"t","body":"b","author":null},["d",{"update":null},"t","b","me"]]})",
       "",
       [](const News& n) {
         // One list mixes both forms: an object whose author is null, then an array with its
         // author in fifth place and its kind written as an object with a null value.
         ASSERT_EQ(n.items.size(), 2u);
         EXPECT_FALSE(n.items[0].author.has_value());
         EXPECT_EQ(n.items[1].author, "me");
         EXPECT_EQ(n.items[1].kind, NewsKind::update);
       }},
      {"item without title", R"({"version":1,"items":[{"date":"d","kind":"notice","body":"b"}]})",
       "missing field `title` at line 1 column 61"},
      {"kind in capitals", R"({"version":1,"items":[{"date":"d","kind":"Notice","title":"t","body":"b"}]})",
       "unknown variant `Notice`, expected `notice` or `update` at line 1 column 49"},
      {"maintenance null", R"({"version":1,"items":[],"maintenance":null})", "",
       [](const News& n) { EXPECT_FALSE(n.maintenance.has_value()); }},
      {"maintenance given", R"({"version":1,"items":[],"maintenance":["09:30","soon"]})", "",
       [](const News& n) {
         ASSERT_TRUE(n.maintenance.has_value());
         EXPECT_EQ(n.maintenance->until, "09:30");
         EXPECT_EQ(n.maintenance->message, "soon");
       }},
      {"maintenance without message", R"({"version":1,"items":[],"maintenance":{"until":"09:30"}})",
       "missing field `message` at line 1 column 55"},
      {"links empty list", R"({"version":1,"items":[],"links":[]})", "",
       [](const News& n) { EXPECT_EQ(n.links, news::Links{}); }},
      {"links with two of four in array form", R"({"version":1,"items":[],"links":["d",null]})", "",
       [](const News& n) { EXPECT_EQ(n.links, (news::Links{"d", std::nullopt, std::nullopt, std::nullopt})); }},
      {"links with discord only", R"({"version":1,"items":[],"links":{"discord":"u","web":"x"}})", "",
       [](const News& n) { EXPECT_EQ(n.links, (news::Links{"u", std::nullopt, std::nullopt, std::nullopt})); }},
      {"links null", R"({"version":1,"items":[],"links":null})",
       "invalid type: null, expected struct Links at line 1 column 36"},
      {"links too many", R"({"version":1,"items":[],"links":["a","b","c","d","e"]})",
       "trailing characters at line 1 column 50"},
      {"array form", "[1,[" + item + "]]", "",
       [](const News& n) { EXPECT_EQ(n.items.at(0).title, "t"); }},
      {"array form too short", "[1]",
       "invalid length 1, expected struct News with 4 elements at line 1 column 3"},
      {"item array too short", R"({"version":1,"items":[["d","notice","t"]]})",
       "invalid length 3, expected struct NewsItem with 5 elements at line 1 column 40"},
      {"maintenance of the wrong type", R"({"version":1,"items":[],"maintenance":"x"})",
       "invalid type: string \"x\", expected struct Maintenance at line 1 column 41"},
  };
  run_table(cases, news::news_from_json);
}

TEST(NewsRecord, InterfaceFormHasEveryMember) {
  News n;
  n.version = 4;
  n.items.push_back({"d", NewsKind::update, "t", "b", std::nullopt});
  n.links.rules = "https://r";
  // Absent values are written as null rather than left out, so a consumer finds the same members
  // whatever the news holds. Links stays an object with four nulls or texts, which matters because
  // the reader would refuse a null there.
  EXPECT_EQ(news::news_to_json(n).dump(),
            R"({"version":4,"items":[{"date":"d","kind":"update","title":"t","body":"b","author":null}],)"
            R"("maintenance":null,"links":{"discord":null,"home":null,"rules":"https://r","forum":null}})");
  n.maintenance = news::Maintenance{"10:00", "m"};
  EXPECT_EQ(news::news_to_json(n)["maintenance"].dump(), R"({"until":"10:00","message":"m"})");
  // At this point the text has null for the author and for three of the links, so reading it back
  // also shows that the reader takes the nulls the writer produces.
  auto back = news::news_from_json(news::news_to_json(n).dump());
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, n);
}

using prefetch::Index;

TEST(IndexRecord, ReadingRules) {
  // The version is a u32 although pack sizes are u64, so 4294967296 is refused for the one and
  // 18446744073709551615 accepted for the other. A number too large even for u64 is quoted digit
  // for digit and still called an integer, not rounded to a floating point value. The last two
  // rows differ by a blank: the end of a number is known only from what follows it, yet the column
  // must stay on the digit.
  const std::vector<Case<Index>> cases = {
      {"u32 maximum", R"({"version":4294967295,"packs":[]})", "",
       [](const Index& i) {
         EXPECT_EQ(i.version, 4294967295u);
         EXPECT_TRUE(i.packs.empty());
       }},
      {"u32 overflow", R"({"version":4294967296,"packs":[]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {"far above u64", R"({"version":99999999999999999999,"packs":[]})",
       "invalid value: integer `99999999999999999999`, expected u32 at line 1 column 31"},
      {"negative", R"({"version":-1,"packs":[]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {"fraction", R"({"version":1.5,"packs":[]})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
      {"pack with unknown member",
       R"({"version":1,"packs":[{"name":"ui","sha256":"ab","size":18446744073709551615,"x":[]}]})", "",
       [](const Index& i) {
         // The array order of a pack is name, sha256, size, whereas a manifest entry has its size
         // before its sha256. The two layouts are not interchangeable.
         ASSERT_EQ(i.packs.size(), 1u);
         EXPECT_EQ(i.packs[0], (prefetch::Pack{"ui", "ab", 18446744073709551615u}));
       }},
      {"pack without size", R"({"version":1,"packs":[{"name":"ui","sha256":"ab"}]})",
       "missing field `size` at line 1 column 49"},
      {"pack array form", R"([1,[["ui","ab",5]]])", "",
       [](const Index& i) { EXPECT_EQ(i.packs.at(0), (prefetch::Pack{"ui", "ab", 5})); }},
      {"pack array with size first", R"([1,[[5,"ui","ab"]]])",
       "invalid type: integer `5`, expected a string at line 1 column 6"},
      {"pack size of 2^64", R"([1,[["ui","ab",18446744073709551616]]])",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 35"},
      {"not a record", "[]", "invalid length 0, expected struct Index with 2 elements at line 1 column 2"},
      {"a number", "7", "invalid type: integer `7`, expected struct Index at line 1 column 1"},
      {"a number before a blank", "7 ", "invalid type: integer `7`, expected struct Index at line 1 column 1"},
  };
  run_table(cases, prefetch::index_from_json);
}

}  // namespace
}  // namespace ruvo
