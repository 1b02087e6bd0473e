// The crash-record bundle on the Desktop, read back by Python's zipfile.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>

#include "commands/crash_report.h"
#include "commands/dispatcher.h"
#include "config/state.h"
#include "os/fs.h"
#include "recorder.h"
#include "support/standin.h"
#include "support/world_fixture.h"

namespace ruvo::commands {
namespace {

using test::err;

// Runs the bundle_crash_logs command through a dispatcher and checks the archive it leaves on the
// Desktop. SetUp builds the Windows folders, environment and saved state; a case then adds files,
// invokes the command and waits on a recorder for the answer, which is a JSON string with the
// archive's name or an error. read_zip opens the result with Python, so the archive is judged by a
// reader other than the launcher's own code.
constexpr const char* BUNDLE_USER_FILES = R"(C:\Users\gamer\Documents\GTA San Andreas User Files)";
constexpr const char* LOGS = R"(C:\Games\GTA\RUVO\logs)";

std::uint64_t bundle_now_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

class BundleTest : public test::WorldTest {
 protected:
  void SetUp() override {
    world.set_env("APPDATA", std::string(R"(C:\Users\gamer\AppData\Roaming)"));
    world.set_env("XDG_CONFIG_HOME", std::nullopt);
    world.set_env("USERPROFILE", std::string(R"(C:\Users\gamer)"));
    world.set_env("LOCALAPPDATA", std::nullopt);
    world.set_env("OneDrive", std::nullopt);
    world.write_file(R"(C:\Games\GTA\gta_sa.exe)", "MZ");
    ASSERT_TRUE(os::fs::create_dir_all(BUNDLE_USER_FILES));
    ASSERT_TRUE(os::fs::create_dir_all(R"(C:\Users\gamer\Desktop)"));
    test::set_facts(world, {{"known_folders", {{"desktop", R"(C:\Users\gamer\Desktop)"}}}});
    Saved saved;
    saved.gta_dir = R"(C:\Games\GTA)";
    // The command is invoked without arguments, so the game folder, under which LOGS lies, is
    // given to it through the saved state.
    ASSERT_TRUE(save_state(saved));
  }
  // The file name the command answered; fails the test on an error.
  std::string bundle() {
    auto recorder = std::make_shared<test::Recorder>();
    EXPECT_TRUE(dispatcher.invoke("bundle_crash_logs", nlohmann::json::object(), recorder, nullptr));
    const test::Answer answer = recorder->wait();
    EXPECT_TRUE(answer.ok) << answer.text;
    // A good answer is JSON text, quotes included, so it is parsed to get the bare name; a failed
    // one gives an empty name.
    return answer.ok ? nlohmann::json::parse(answer.text).get<std::string>() : std::string();
  }
  test::Answer bundle_answer() {
    auto recorder = std::make_shared<test::Recorder>();
    EXPECT_TRUE(dispatcher.invoke("bundle_crash_logs", nlohmann::json::object(), recorder, nullptr));
    return recorder->wait();
  }
  // (name, content) of the archive's entries, by Python's zipfile.
  nlohmann::json read_zip(const std::string& windows_path) const {
    // The program sits in single quotes for the shell and so uses only double quotes itself.
    // latin-1 turns each byte into one character, so any content decodes, and infolist keeps the
    // archive's order, which the cases compare.
    const std::string command =
        "python3 -c 'import json,sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
        "print(json.dumps([[i.filename, z.read(i).decode(\"latin-1\")] for i in z.infolist()]))' \"" +
        world.native(windows_path) + "\"";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char chunk[4096];
    while (pipe != nullptr) {
      const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe);
      if (n == 0) break;
      out.append(chunk, n);
    }
    // Python exits with non-zero when the archive cannot be opened or an entry is damaged. A
    // failed popen counts as -1 and fails here as well.
    EXPECT_EQ(pipe ? ::pclose(pipe) : -1, 0);
    return nlohmann::json::parse(out);
  }
  std::vector<std::string> desktop_files(const char* desktop) const {
    std::vector<std::string> names;
    if (auto entries = os::fs::read_dir(desktop)) {
      for (const auto& e : *entries) names.push_back(e.name);
    }
    return names;
  }

  Ctx ctx;
  Runtime runtime;
  // Declared after ctx and runtime, which it is constructed from, since members are initialised in
  // declaration order.
  Dispatcher dispatcher{ctx, runtime};
};

TEST_F(BundleTest, NewestDumpAndTheKnownFilesArePacked) {
  world.write_file(std::string(BUNDLE_USER_FILES) + R"(\gta_sa.set)", "settings");
  world.write_file(std::string(BUNDLE_USER_FILES) + R"(\RUVO\cef\client.log)", "client");
  world.write_file(R"(C:\Games\GTA\RUVO\logs\ruvo_crash.log)", "=== crash");
  // The newest of three dumps is the middle one by name, written in capitals.
  const struct {
    const char* name;
    const char* content;
    std::uint64_t minutes_ago;
  } dumps[] = {{"ruvo_crash_1.dmp", "dump one", 30}, {"RUVO_CRASH_2.DMP", "dump two", 1}, {"ruvo_crash_3.dmp", "dump three", 10}};
  const os::fs::FileTime now =
      os::fs::UNIX_EPOCH_AS_FILETIME + bundle_now_seconds() * 10'000'000ULL;
  // Matching lower-case names only, or taking the last name, would pick dump three.
  for (const auto& d : dumps) {
    const std::string path = std::string(LOGS) + "\\" + d.name;
    world.write_file(path, d.content);
    // File times count 100-nanosecond steps, 10,000,000 to a second, so one minute ago is now
    // minus 600,000,000. The time is set after the write, which would otherwise replace it.
    ASSERT_TRUE(os::fs::set_last_write(path, now - d.minutes_ago * 60 * 10'000'000ULL));
  }

  const std::uint64_t before = bundle_now_seconds();
  const std::string name = bundle();
  const std::uint64_t after = bundle_now_seconds();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(RUVO-crash-(\d+)\.zip)"))) << name;
  const std::uint64_t stamp = std::stoull(m[1]);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(desktop_files(R"(C:\Users\gamer\Desktop)"), std::vector<std::string>{name});
  // The chosen dump is packed under a fixed name, so its content is what tells which of the three
  // it was.
  EXPECT_EQ(read_zip(std::string(R"(C:\Users\gamer\Desktop\)") + name),
            nlohmann::json::parse(R"([["ruvo_crash.log","=== crash"],["client.log","client"],)"
                                  R"(["gta_sa.set","settings"],["ruvo_crash.dmp","dump two"]])"));
  const std::string log = world.read_file(R"(C:\Users\gamer\AppData\Roaming\RUVO Launcher\launcher.log)");
  // This line must be there first, or an empty log would pass the check for the scrubbed path.
  EXPECT_NE(log.find("crash bundle: "), std::string::npos);
  EXPECT_EQ(log.find(R"(C:\Users\gamer\Desktop)"), std::string::npos) << "the profile part is scrubbed";
}

TEST_F(BundleTest, NothingToPackLeavesNoArchive) {
  // The page sees the mapped text; the raw one is logged.
  EXPECT_EQ(bundle_answer(), err("기록 파일이 없거나 묶지 못했습니다."));
  const std::string log = world.read_file(R"(C:\Users\gamer\AppData\Roaming\RUVO Launcher\launcher.log)");
  EXPECT_NE(log.find("[ui-error] 기록 파일이 없거나 묶지 못했습니다: no log files"), std::string::npos) << log;
  EXPECT_TRUE(desktop_files(R"(C:\Users\gamer\Desktop)").empty());
}

TEST_F(BundleTest, DesktopFallbacks) {
  world.write_file(std::string(BUNDLE_USER_FILES) + R"(\gta_sa.set)", "settings");
  // The known Desktop is gone: the OneDrive Desktop wins over the profile's.
  test::set_facts(world, {{"known_folders", {{"desktop", R"(C:\Gone\Desktop)"}}}});
  ASSERT_TRUE(os::fs::create_dir_all(R"(C:\Users\gamer\OneDrive\Desktop)"));
  world.set_env("OneDrive", std::string(R"(C:\Users\gamer\OneDrive)"));
  // The profile's Desktop still exists here, so this shows the order of the choice.
  EXPECT_EQ(desktop_dir(), R"(C:\Users\gamer\OneDrive\Desktop)");
  const std::string name = bundle();
  EXPECT_EQ(desktop_files(R"(C:\Users\gamer\OneDrive\Desktop)"), std::vector<std::string>{name});
  EXPECT_EQ(read_zip(std::string(R"(C:\Users\gamer\OneDrive\Desktop\)") + name),
            nlohmann::json::parse(R"([["gta_sa.set","settings"]])"));

  // The OneDrive folder remains on disk; without the variable it is no longer considered.
  world.set_env("OneDrive", std::nullopt);
  EXPECT_EQ(desktop_dir(), R"(C:\Users\gamer\Desktop)");
  ASSERT_TRUE(os::fs::remove_dir_all(R"(C:\Users\gamer\Desktop)"));
  EXPECT_EQ(desktop_dir(), std::nullopt);
  // gta_sa.set is still there to pack, so the missing Desktop alone causes this error.
  EXPECT_EQ(bundle_answer(), err("바탕화면 폴더를 찾을 수 없습니다."));
}

}  // namespace
}  // namespace ruvo::commands
