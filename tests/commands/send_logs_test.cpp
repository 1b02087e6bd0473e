// The log upload against a loopback HTTPS report service; the archive it sends is read back
// by Python's zipfile.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "commands/crash_report.h"
#include "commands/dispatcher.h"
#include "commands/helpers.h"
#include "config/state.h"
#include "record/tree.h"
#include "recorder.h"
#include "support/http_server.h"
#include "support/world_fixture.h"
#include "upload_world.h"

namespace ruvo::commands {
namespace {

using test::err;
using test::ok;

constexpr const char* SEND_USER_FILES = R"(C:\Users\gamer\Documents\GTA San Andreas User Files)";
constexpr const char* LAUNCHER_LOG = R"(C:\Users\gamer\AppData\Roaming\RUVO Launcher\launcher.log)";

// (entry name, content) of every entry, in archive order, as Python's zipfile reads them.
std::vector<std::pair<std::string, std::string>> read_zip(const test::TempWorld& world, const std::string& bytes) {
  const std::string path = world.root() + "/upload.zip";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(path, std::ios::binary) << bytes;
  // The entries travel back as JSON, so names and contents holding newlines or quotes survive the
  // pipe. Python decodes each entry as strict UTF-8, so one stray byte in the archive makes the
  // script exit with an error instead of returning altered text.
  const std::string command =
      "python3 -c 'import json,sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
      "print(json.dumps([[i.filename, z.read(i).decode(\"utf-8\"), i.compress_type, i.date_time] for i in z.infolist()]))' " +
      path;
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  char chunk[65536];
  // EXPECT_NE does not stop the function, so the loop itself guards against a null pipe. Output
  // can exceed one chunk: a 400 KiB log takes several 65536-byte reads, and a read of 0 bytes ends
  // the loop.
  while (pipe != nullptr) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe);
    if (n == 0) break;
    out.append(chunk, n);
  }
  // The exit status is checked as well as the output, so an archive that zipfile rejects fails
  // here; a pipe that never opened counts as -1.
  EXPECT_EQ(pipe ? ::pclose(pipe) : -1, 0);
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& item : nlohmann::json::parse(out)) {
    EXPECT_EQ(item[2], 8) << "deflate";
    // Every entry must carry the same fixed time, 1 January 1980, the earliest date the zip format
    // can hold, not the time of the upload.
    EXPECT_EQ(item[3], nlohmann::json({1980, 1, 1, 0, 0, 0}));
    entries.emplace_back(item[0].get<std::string>(), item[1].get<std::string>());
  }
  return entries;
}

// Starts each test from a state that passes the command's own checks: a saved GTA folder, a usable
// nickname and a launcher log. Tests add the other logs they need or spoil one of these values.
class SendLogsTest : public test::WorldTest {
 protected:
  // The flag is process-wide: each test starts and ends with it lowered.
  void TearDown() override { LAUNCHER_OUTDATED = false; }
  void SetUp() override {
    LAUNCHER_OUTDATED = false;
    // The environment comes first because it decides where save_state and the command look for the
    // settings. The server is already a constructed member here, so its address can be handed
    // over.
    test::prepare_upload_world(world, server.base_url());
    world.write_file(std::string(SEND_USER_FILES) + R"(\gta_sa.set)", "set");
    Saved saved;
    saved.gta_dir = R"(C:\Games\GTA)";
    saved.name = "Kim_Minsu";
    ASSERT_TRUE(save_state(saved));
    world.write_file(LAUNCHER_LOG, "started\n");
  }
  // The answer comes through the recorder, not from invoke, whose result is only checked to be
  // true; wait() then hands over what the command answered.
  test::Answer call() {
    auto recorder = std::make_shared<test::Recorder>();
    EXPECT_TRUE(dispatcher.invoke("send_logs", nlohmann::json::object(), recorder, nullptr));
    return recorder->wait();
  }

  // Plain HTTP: the header lines arrive exactly as sent, an empty value included.
  test::HttpServer server{test::HttpServer::Tls::Off};
  Ctx ctx;
  Runtime runtime;
  // Declared after ctx and runtime because it is built from both: members are constructed in this
  // order and destroyed in reverse.
  Dispatcher dispatcher{ctx, runtime};
};

TEST_F(SendLogsTest, TailsAreCutOnCharactersScrubbedAndPacked) {
  // A 5 MB client log whose 400 KiB cut falls on the second byte of a three-byte character.
  const std::string han = "\xED\x95\x9C";
  std::string head(4'800'000, 'a');
  head[1000] = '\xFF';  // far before the tail: never sent
  const std::string path_line = "saved C:\\Users\\gamer\\Desktop\\note.txt\n";
  // The rest is 409,598 bytes, so the last 409,600 bytes also take in the final two bytes of the
  // character before it. Those two cannot stand alone and must be dropped, leaving exactly this
  // string.
  const std::string rest = path_line + std::string(409'598 - path_line.size(), 'b');
  world.write_file(std::string(SEND_USER_FILES) + R"(\RUVO\cef\client.log)", head + han + rest);
  world.write_file(R"(C:\Games\GTA\RUVO\logs\ruvo_asi_refused.log)", "bad \xFF\xFE byte\n");
  world.write_file(R"(C:\Games\GTA\RUVO\logs\ruvo_crash.log)", "=== 2025-03-01 21:14:05 x\n");
  server.on("/v1/logs", [](const test::Logged&) { return test::Reply{.body = R"({"receipt":"<b>R-1</b>"})"}; });

  // The receipt comes back character for character as a JSON string, markup included; nothing on
  // this side escapes it.
  EXPECT_EQ(call(), ok(R"("<b>R-1</b>")"));

  const std::vector<test::Logged> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("X-RUVO-Name"), "Kim_Minsu");
  EXPECT_EQ(requests[0].header("X-RUVO-Launcher-Version"), "0.1.32");
  EXPECT_EQ(requests[0].header("X-RUVO-Client"), "");
  const auto entries = read_zip(world, requests[0].body);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.first);
  EXPECT_EQ(names,
            (std::vector<std::string>{"ruvo_crash.log", "client.log", "launcher.log", "ruvo_asi_refused.log", "env.json"}));
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].second, "=== 2025-03-01 21:14:05 x\n");
  const std::string& client = entries[1].second;
  // Scrubbing swaps the 14 characters of the profile path for the 13 of %USERPROFILE%, so 409,598
  // bytes become 409,597. One byte more or less would mean the cut was made in the wrong place.
  EXPECT_EQ(client.size(), rest.size() - std::string(R"(C:\Users\gamer)").size() + std::string("%USERPROFILE%").size());
  EXPECT_TRUE(client.starts_with("saved %USERPROFILE%\\Desktop\\note.txt\nbbb")) << client.substr(0, 60);
  // Each byte that is not valid UTF-8 becomes its own U+FFFD (EF BF BD): two bad bytes, two
  // replacements.
  EXPECT_EQ(entries[3].second, "bad \xEF\xBF\xBD\xEF\xBF\xBD byte\n");
}

TEST_F(SendLogsTest, TheSystemReportGoesLastFreshAndScrubbed) {
  // The background probe's record is not what is sent.
  SystemReport stale;
  stale.exe_kind = "stale";
  *ctx.client_probe->lock().value() = stale;
  world.set_env("PROCESSOR_IDENTIFIER", std::string(R"(cpu of C:\Users\gamer)"));
  world.write_file(R"(C:\Games\GTA\d3d9.dll)", "MZ dxvk");
  server.on("/v1/logs", [](const test::Logged&) { return test::Reply{.body = R"({"receipt":"R-2"})"}; });

  EXPECT_EQ(call(), ok(R"("R-2")"));
  const auto entries = read_zip(world, server.requests().at(0).body);
  // Logs that do not exist are left out, not sent empty, so only the launcher log and the report
  // remain.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "launcher.log");
  EXPECT_EQ(entries[1].first, "env.json");
  // The ordered variant keeps the keys as they stand in the text; plain nlohmann::json would sort
  // them and hide the order checked below.
  const nlohmann::ordered_json env = nlohmann::ordered_json::parse(entries[1].second);
  EXPECT_EQ(env.begin().key(), "os_build") << "declared order";
  EXPECT_EQ(env.at("exe_kind"), "other");
  EXPECT_EQ(env.at("d3d9"), "dxvk");
  EXPECT_EQ(env.at("cpu"), "cpu of %USERPROFILE%");
  // The search starts at the "av" key because the cpu value before it holds spaces of its own.
  EXPECT_EQ(entries[1].second.find(' ', entries[1].second.find("\"av\"")), std::string::npos) << "compact";
}

TEST_F(SendLogsTest, RefusalsAndGuards) {
  server.serve("/v1/logs", {.status = 426});
  // Status 426 has its own answer: it raises the outdated flag and is not logged as a failed
  // upload. The flag stays raised for the calls below, which still reach the server.
  EXPECT_EQ(call(), err("접속기를 최신으로 업데이트하세요."));
  EXPECT_TRUE(launcher_outdated());
  EXPECT_EQ(world.read_file(LAUNCHER_LOG).find("send logs failed"), std::string::npos);

  server.serve("/v1/logs", {.body = R"({"other":1})"});
  EXPECT_EQ(call(), err("기록을 보내지 못했습니다. 인터넷 연결을 확인하고 잠시 뒤 다시 시도하세요. 계속되면 바탕화면에 묶는 버튼을 쓰세요."));
  EXPECT_NE(world.read_file(LAUNCHER_LOG).find("send logs failed: "), std::string::npos);

  // A receipt beside a member nested one level deeper than any JSON is read.
  const std::size_t depth = record::MAX_JSON_DEPTH + 1;
  server.serve("/v1/logs", {.body = R"({"receipt":"R-3","x":)" + std::string(depth - 1, '[') +
                                    std::string(depth - 1, ']') + "}"});
  EXPECT_EQ(call(), err("기록을 보내지 못했습니다. 인터넷 연결을 확인하고 잠시 뒤 다시 시도하세요. "
                        "계속되면 바탕화면에 묶는 버튼을 쓰세요."));
  EXPECT_NE(world.read_file(LAUNCHER_LOG).find("send logs failed: " + record::too_deep_text()),
            std::string::npos);

  ASSERT_TRUE(update_state([](Saved& s) { s.name = "bad name!"; }));
  EXPECT_EQ(call(), err("닉네임을 먼저 입력하세요."));
  // The nickname is still bad at this point, so this answer also shows that the folder is checked
  // before the name.
  ASSERT_TRUE(update_state([](Saved& s) { s.gta_dir.reset(); }));
  EXPECT_EQ(call(), err("GTA 폴더를 먼저 고르세요."));
  // The three server answers above account for all three requests; the two refusals over saved
  // settings send nothing.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(SendLogsTest, TailReadCutsOnlyAtTheEnd) {
  world.write_file(R"(C:\x.log)", "0123456789");
  EXPECT_EQ(read_text_tail(R"(C:\x.log)", 4), "6789");
  EXPECT_EQ(read_text_tail(R"(C:\x.log)", 100), "0123456789");
  EXPECT_EQ(read_text_tail(R"(C:\missing.log)", 4), std::nullopt);
  // A cut just after a character's first byte: the whole character goes.
  world.write_file(R"(C:\y.log)", "ab\xED\x95\x9C" "cd");
  // The file is 7 bytes long. Its last 4 start at the character's second byte, so both leftover
  // bytes go and "cd" remains; its last 5 start on the first byte and keep the character whole.
  EXPECT_EQ(read_text_tail(R"(C:\y.log)", 4), "cd");
  EXPECT_EQ(read_text_tail(R"(C:\y.log)", 5), "\xED\x95\x9C" "cd");
}

}  // namespace
}  // namespace ruvo::commands
