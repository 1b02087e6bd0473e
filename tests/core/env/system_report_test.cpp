/*
 * Exercises the JSON forms of a system report, its copying, and the filter for version texts. One
 * record with every member filled goes through serialize, to_json_value and serialize_compact, and
 * the results are compared with each other and with a fixed key list. Sparse records then show
 * what is left out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/version_text.h"
#include "env/system_report.h"

namespace ruvo::env {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Every member set, each to a value that tells it apart.
SystemReport full_report() {
  SystemReport r;
  r.os_build = "10.0.19045";
  r.os_arch = "x64";
  r.locale = "ko-KR";
  r.acp = 949;
  r.ram_mb = 16384;
  r.cpu = "Intel64 Family 6";
  r.gpus = {{"GeForce", "31.0.15.3623"}, {"Basic", ""}};
  r.monitors = {{1920, 1080, 125}};
  r.exe_size = 14383616;
  r.exe_kind = "1.0_us";
  r.laa = false;
  r.laa_patch = "ok";
  r.elevated = false;
  r.gta_path = {"program_files", "non_ascii"};
  r.gta_writable = true;
  r.free_mb = 51200;
  r.docs_path = {"onedrive"};
  r.user_non_ascii = true;
  r.compat = {{"hkcu", "gta_sa", "~ RUNASADMIN"}};
  r.d3d9 = "dxvk";
  r.vulkan = "ok";
  r.directx_ok = true;
  r.webview2 = "120.0.2210.91";
  r.foreign = {"a.asi"};
  r.av = {"Windows Defender"};
  return r;
}

// The keys in the order serialize must write them. A member added to the report needs a value in
// full_report and its place here; with only one of the two the key lists differ.
const std::vector<std::string> DECLARED_ORDER = {
    "os_build", "os_arch",  "locale",         "acp",          "ram_mb",    "cpu",       "gpus",
    "monitors", "exe_size", "exe_kind",       "laa",          "laa_patch", "elevated",  "gta_path",
    "gta_writable", "free_mb", "docs_path",   "user_non_ascii", "compat",  "d3d9",      "vulkan",
    "directx_ok", "webview2", "foreign",      "av"};

// The result follows the object's own iteration: by insertion for ordered_json, by sorted key for
// json.
template <typename Json>
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(SystemReportJson, SerializeKeepsTheDeclaredOrderAndTheMapFormSortsTheKeys) {
  const SystemReport r = full_report();
  ordered_json written;
  r.serialize(written);
  EXPECT_EQ(keys_of(written), DECLARED_ORDER);

  std::vector<std::string> sorted = DECLARED_ORDER;
  std::sort(sorted.begin(), sorted.end());
  const json map = r.to_json_value();
  EXPECT_EQ(map.dump().find("\"acp\":949"), 1u) << "the map form starts with the smallest key";
  EXPECT_EQ(keys_of(map), sorted);

  // The same values in both forms, nested records included.
  EXPECT_EQ(json::parse(written.dump()), map);
  // Nested records keep their own order too: name stands before driver, where sorting would put
  // driver first.
  EXPECT_EQ(written["gpus"].dump(),
            R"([{"name":"GeForce","driver":"31.0.15.3623"},{"name":"Basic","driver":""}])");
  EXPECT_EQ(written["monitors"].dump(), R"([{"w":1920,"h":1080,"scale":125}])");
  EXPECT_EQ(written["compat"].dump(), R"([{"scope":"hkcu","target":"gta_sa","value":"~ RUNASADMIN"}])");
  EXPECT_EQ(r.serialize_compact(), written.dump());
  // The first blank must be the one in the cpu text: "Intel64" has seven characters, so it lies 7
  // past the start of the match. A blank after an earlier comma or colon would be found sooner.
  EXPECT_EQ(r.serialize_compact().find_first_of(" \n"), r.serialize_compact().find("Intel64 ") + 7)
      << "no blanks but those inside texts";
}

TEST(SystemReportJson, AbsentMembersAreLeftOutAndListsAlwaysWritten) {
  const SystemReport empty;
  EXPECT_EQ(empty.serialize_compact(),
            R"({"gpus":[],"monitors":[],"gta_path":[],"docs_path":[],"compat":[],"foreign":[],"av":[]})");
  EXPECT_EQ(empty.to_json_value().dump(),
            R"({"av":[],"compat":[],"docs_path":[],"foreign":[],"gpus":[],"gta_path":[],"monitors":[]})");

  // A false or zero value is present, not absent.
  SystemReport zeros;
  zeros.laa = false;
  zeros.free_mb = 0;
  const json map = zeros.to_json_value();
  EXPECT_EQ(map.at("laa"), false);
  EXPECT_EQ(map.at("free_mb"), 0);
  EXPECT_FALSE(map.contains("exe_kind"));
}

TEST(SystemReportJson, InvalidBytesInATextDoNotStopTheReport) {
  SystemReport r;
  r.cpu = std::string("bad\xFF");
  // A lone 0xFF is not valid UTF-8, and the library's dump throws on it by default. The expected
  // text has it replaced by U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_NE(r.serialize_compact().find("\"cpu\":\"bad\xEF\xBF\xBD\""), std::string::npos);
}

TEST(SystemReportClone, IsADeepCopy) {
  SystemReport original = full_report();
  SystemReport copy = original.clone();
  EXPECT_EQ(copy, original);
  // One change of each sort: inside a list's element, to a list's length and to an optional.
  // Storage shared with the copy would show up in the original.
  copy.gpus[0].name = "changed";
  copy.av.push_back("more");
  copy.os_build.reset();
  EXPECT_EQ(original.gpus[0].name, "GeForce");
  EXPECT_EQ(original.av.size(), 1u);
  EXPECT_EQ(original.os_build, "10.0.19045");
}

TEST(CleanVersionText, AcceptsOnlyDottedDigits) {
  // Exactly 80 characters, 2 for "1." and 78 digits, still accepted; one more digit makes 81 and
  // is refused.
  const std::string eighty = "1." + std::string(78, '2');
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  // Blanks around the text are trimmed, while inner ones refuse it. Eight number groups pass and a
  // ninth does not; an empty group, as in "1..2" or "1.", also refuses the text.
  const std::vector<Case> cases = {
      {"120.0.2210.91", "120.0.2210.91"},
      {"  7 \t", "7"},
      {"1.2.3.4.5.6.7.8", "1.2.3.4.5.6.7.8"},
      {"1.2.3.4.5.6.7.8.9", std::nullopt},
      {eighty, eighty},
      {eighty + "3", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1..2", std::nullopt},
      {".1", std::nullopt},
      {"1.", std::nullopt},
      {"31.0.15.3623 beta", std::nullopt},
      {"1.-2", std::nullopt},
      {"\xD9\xA1.2", std::nullopt},  // an Arabic-Indic digit is not an ASCII digit
  };
  for (const Case& c : cases) EXPECT_EQ(client::clean_version_text(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace ruvo::env
