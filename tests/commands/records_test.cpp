// The JSON forms of the records the commands answer with.
#include "commands/records.h"

#include <gtest/gtest.h>

namespace ruvo::commands {
namespace {

TEST(Records, WrittenCompactWithEveryKeyInOrder) {
  const install::InstallPlan plan = {
      install::PlanItem::fetch({"a.dll", 10, "aa", manifest::EntryKind::file}),
      install::PlanItem::remove("old.asi"),
      install::PlanItem::fetch({"b.dll", 20, "bb", manifest::EntryKind::check}),
      install::PlanItem::fetch({"c.dll", 30, "cc", manifest::EntryKind::file}),
      install::PlanItem::remove("older.asi"),
  };
  gamecheck::GameCheckReport report;
  report.mismatches.push_back({"data\\handling.cfg", gamecheck::MismatchCategory::gameplay,
                               gamecheck::MismatchReason::missing});
  report.errors.push_back({"anim\\ped.ifp", "denied"});
  report.gameplay_mismatches.push_back("data\\handling.cfg");
  foreign::ForeignMoveResult nothing_moved;
  nothing_moved.skipped = {{"x.asi", std::string(foreign::NOT_LISTED)}};
  news::News news;
  news.version = 3;
  news.items.push_back({"2026-01-01", news::NewsKind::update, "제목", "본문", std::nullopt});
  news.links.home = "https://example.org/";

  const std::pair<std::string, std::string> cases[] = {
      {update_check_response(count_update_check(plan)), R"({"downloads":3,"bytes":60,"removes":2})"},
      {update_check_response(count_update_check({})), R"({"downloads":0,"bytes":0,"removes":0})"},
      {launch_result_response({}), R"({"audio_missing":false,"warning":null})"},
      {launch_result_response({true, "laa"}), R"({"audio_missing":true,"warning":"laa"})"},
      {server_status_response({true, "RU:VO \"1\"", 42}), R"({"online":true,"hostname":"RU:VO \"1\"","rtt_ms":42})"},
      {safe_mode_reset_response({3, true}), R"({"files":3,"boot":true})"},
      {game_check_response({R"(C:\GTA)", {}}),
       R"({"gta_dir":"C:\\GTA","report":{"mismatches":[],"errors":[],"gameplay_mismatches":[]}})"},
      {game_check_response({"D:\\G", report}),
       R"({"gta_dir":"D:\\G","report":{"mismatches":[{"path":"data\\handling.cfg","category":"gameplay","reason":"missing"}],)"
       R"("errors":[{"path":"anim\\ped.ifp","error":"denied"}],"gameplay_mismatches":["data\\handling.cfg"]}})"},
      {foreign_move_response(nothing_moved), R"({"moved":[],"skipped":[["x.asi","목록에 없는 파일입니다"]],"folder":null})"},
      {foreign_items_response({}), "[]"},
      {news_response(std::nullopt), "null"},
      {news_response(news),
       R"({"version":3,"items":[{"date":"2026-01-01","kind":"update","title":"제목","body":"본문","author":null}],)"
       R"("maintenance":null,"links":{"discord":null,"home":"https://example.org/","rules":null,"forum":null}})"},
      {compact(screen_json({true, 30})), R"({"fullscreen":true,"fps_limit":30})"},
      {compact(pending_crash_json(std::nullopt)), "null"},
      {compact(pending_crash_json(PendingCrash{"1|crash|0x1", "0x1"})), R"({"ts":"1|crash|0x1","address":"0x1"})"},
      {compact(nlohmann::ordered_json("bad \xff")), "\"bad \xEF\xBF\xBD\""},
  };
  for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

TEST(Records, CandidateSummaryLines) {
  const gamedir::GtaCandidate candidates[] = {
      {R"(C:\GTA)", gamedir::CandidateSource::Samp, 14'383'616, true},
      {R"(D:\Steam\GTA)", gamedir::CandidateSource::Steam, 15'000'000, false},
      {R"(E:\x)", gamedir::CandidateSource::Usual, 1'048'575, false},
  };
  EXPECT_EQ(candidate_summary_lines(candidates),
            (std::vector<std::string>{"Samp:1.0_us:13MB", "Steam:other:14MB", "Usual:other:0MB"}));
  EXPECT_EQ(candidates_response(std::span(candidates, 1)),
            R"([{"path":"C:\\GTA","source":"samp","exe_size":14383616,"us_1_0":true}])");
}

}  // namespace
}  // namespace ruvo::commands
