// What goes into a crash report: the cut entry text, the client-log tail with the debug
// log's titled part, the fields, and the scrub of everything that may name the player.
#include "crash/report.h"

#include <gtest/gtest.h>

namespace ruvo::crash {
namespace {

TEST(CrashReport, ClientLogTailKeepsLinesBytesAndTheDebugPart) {
  std::string client;
  for (int i = 0; i < 2500; ++i) client += "line " + std::to_string(i) + "\n";
  // No debug part: the last 2000 pieces (the final empty one counts).
  const std::string plain = client_log_tail(client, " \n\t");
  EXPECT_TRUE(plain.starts_with("line 501\n")) << plain.substr(0, 20);
  EXPECT_TRUE(plain.ends_with("line 2499\n"));

  const std::string tail = client_log_tail("a\nb\n", "debug one\ndebug two\n\n");
  EXPECT_EQ(tail, "a\nb\n\n--- RUVO\\cef\\debug.log ---\ndebug one\ndebug two");

  // A long debug log keeps its last 64 KiB and leaves the client part the rest of the room.
  const std::string big_client(600'000, 'c');
  const std::string big_debug = std::string(70'000, 'd') + "END";
  const std::string both = client_log_tail(big_client, big_debug);
  const std::string title = "\n--- RUVO\\cef\\debug.log ---\n";
  const std::size_t debug_part = title.size() + DEBUG_TAIL_LIMIT;
  EXPECT_EQ(both.size(), LOG_TAIL_LIMIT);
  EXPECT_EQ(both.substr(LOG_TAIL_LIMIT - debug_part, title.size()), title);
  EXPECT_TRUE(both.ends_with("dEND"));
}

TEST(CrashReport, BuildCutsScrubsAndCarriesTheFields) {
  const std::string han = "\xED\x95\x9C";
  std::string text = "=== 2025-03-01 21:14:05 access violation at 1 = C:\\Users\\gamer\\x\\samp.dll+0x5b2\n"
                     "stage: in_game\npatches_on: a, b\nsafe_level: 2\npatchset: FF\n";
  text += std::string(CRASH_TEXT_LIMIT - text.size() - 1, 'x') + han + std::string(10'000, 'y');
  const CrashEntry entry = parse_log(text).at(0);
  const CrashReport report = build_report(entry, "log of gamer in C:\\Users\\gamer\\Documents\n", "Kim_Minsu", "0.1.32", "7",
                                          "C:\\Users\\gamer", "gamer", "");
  EXPECT_EQ(report.crashed_at, "2025-03-01 21:14:05");
  EXPECT_EQ(report.address, "samp.dll+0x5b2");
  // Cut before the character that crosses the limit, then scrubbed (which lengthens it here).
  EXPECT_TRUE(report.crash_text.ends_with("xxx")) << report.crash_text.substr(report.crash_text.size() - 10);
  EXPECT_EQ(report.crash_text.find("C:\\Users\\gamer"), std::string::npos);
  EXPECT_NE(report.crash_text.find("%USERPROFILE%\\x\\samp.dll"), std::string::npos);
  EXPECT_EQ(report.crash_text.size(), CRASH_TEXT_LIMIT - 1 - std::string("C:\\Users\\gamer").size() + 13);
  EXPECT_EQ(report.client_log_tail.find("gamer"), std::string::npos) << report.client_log_tail;
  EXPECT_EQ(report_json(report)["patches_on"], "a,b");
  EXPECT_EQ(report_json(report)["patchset"], "ff");
  EXPECT_EQ(report_json(report)["safe_level"], 2);

  CrashReport none = report;
  none.safe_level.reset();
  EXPECT_FALSE(report_json(none).contains("safe_level"));
  EXPECT_EQ(report_json(none).begin().key(), "player_name");
}

}  // namespace
}  // namespace ruvo::crash
