// The JSON forms of the records the commands answer with.
#include "commands/records.h"

#include <gtest/gtest.h>

namespace ruvo::commands {
namespace {

// The expected values are whole strings, so the order of keys and any added space count. Absent
// values must appear as null and not be left out.
TEST(Records, WrittenCompactWithEveryKeyInOrder) {
  foreign::ForeignMoveResult nothing_moved;
  nothing_moved.skipped = {{"x.asi", std::string(foreign::NOT_LISTED)}};
  const std::vector<foreign::ForeignItem> items = {{"Scripts/a.cs", foreign::ForeignKind::ScriptMod, false},
                                                   {"x.asi", foreign::ForeignKind::Asi, true}};
  // The last case holds the byte 0xFF, which is not valid UTF-8. It must come out as U+FFFD, the
  // bytes EF BF BD, where the JSON library's default dump would throw.
  const std::pair<std::string, std::string> cases[] = {
      {launch_result_response({}), R"({"audio_missing":false,"warning":null})"},
      {launch_result_response({true, "laa"}), R"({"audio_missing":true,"warning":"laa"})"},
      {safe_mode_reset_response({3, true}), R"({"files":3,"boot":true})"},
      {foreign_move_response(nothing_moved), R"({"moved":[],"skipped":[["x.asi","목록에 없는 파일입니다"]],"folder":null})"},
      {foreign_items_response({}), "[]"},
      {foreign_items_response(items), R"([{"path":"Scripts/a.cs","kind":"script_mod","blocked":false},)"
                                      R"({"path":"x.asi","kind":"asi","blocked":true}])"},
      {compact(pending_crash_json(std::nullopt)), "null"},
      {compact(pending_crash_json(PendingCrash{"1|crash|0x1", "0x1"})), R"({"ts":"1|crash|0x1","address":"0x1"})"},
      {compact(nlohmann::ordered_json("bad \xff")), "\"bad \xEF\xBF\xBD\""},
  };
  for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

TEST(Records, CandidateSummaryLines) {
  // Sizes are shown in whole units of 1,048,576 bytes, rounded down: 14,383,616 gives 13,
  // 15,000,000 gives 14, and 1,048,575 is one byte short of 1 and gives 0.
  const gamedir::GtaCandidate candidates[] = {
      {R"(C:\GTA)", gamedir::CandidateSource::Samp, 14'383'616, true},
      {R"(D:\Steam\GTA)", gamedir::CandidateSource::Steam, 15'000'000, false},
      {R"(E:\x)", gamedir::CandidateSource::Usual, 1'048'575, false},
  };
  EXPECT_EQ(candidate_summary_lines(candidates),
            (std::vector<std::string>{"Samp:1.0_us:13MB", "Steam:other:14MB", "Usual:other:0MB"}));
  // Unlike the summary lines, the answer carries the path, with its backslash doubled by JSON.
  EXPECT_EQ(candidates_response(std::span(candidates, 1)),
            R"([{"path":"C:\\GTA","source":"samp","exe_size":14383616,"us_1_0":true}])");
}

}  // namespace
}  // namespace ruvo::commands
