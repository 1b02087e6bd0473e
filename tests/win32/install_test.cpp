// The install path on Win32. The Linux file server (started by install_check.sh, which hands
// over its address, signing key, CA and the manifest it published) is reached over loopback
// through Schannel; the command layer checks for an update and installs it into a GTA folder
// of the wine prefix; every listed file is compared by digest with what was published. Then,
// with the server gone, the launch takes its offline road, whose code check passes on the
// installed folder and finds the one code file changed afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/recorder.h"
#include "config/state.h"
#include "fault/fault.h"
#include "hash/hash.h"
#include "http/http.h"
#include "install/store.h"
#include "launch/steps.h"
#include "manifest/manifest.h"
#include "os/env.h"
#include "os/win32/wide.h"
#include "win_support.h"

namespace commands = ruvo::commands;
namespace install = ruvo::install;
namespace fault = ruvo::fault;
namespace stdfs = std::filesystem;
namespace win = ruvo::test::win;
using ruvo::os::win32::to_utf8;
using ruvo::os::win32::to_wide;
using ruvo::test::Answer;

namespace {

class WineInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    root = win::own_temp_folder(L"RUVO 설치");
    gta = root / L"GTA San Andreas 한글";
    stdfs::create_directories(gta);
    // The settings and the log of this test's own player.
    appdata.emplace(L"APPDATA", (root / L"Roaming").wstring());
    std::ofstream(gta / L"gta_sa.exe", std::ios::binary) << "MZ";
    commands::Saved saved;
    saved.gta_dir = to_utf8(gta.wstring());
    ASSERT_TRUE(commands::save_state(saved));
  }
  void TearDown() override {
    // The raw errors behind a failed answer are in the launcher's log.
    if (HasFailure())
      std::printf("launcher.log:\n%s\n",
                  win::slurp(root / L"Roaming" / L"RUVO Launcher" / L"launcher.log").c_str());
    appdata.reset();
    std::error_code ec;
    stdfs::remove_all(root, ec);
  }

  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto recorder = std::make_shared<ruvo::test::Recorder>();
    EXPECT_TRUE(dispatcher.invoke(name, std::move(args), recorder, events));
    return recorder->wait(std::chrono::seconds(120));
  }
  std::string gta_text() const { return to_utf8(gta.wstring()); }
  stdfs::path target(const std::string& listed) const {
    std::string rel = listed;
    std::replace(rel.begin(), rel.end(), '/', '\\');
    return gta / to_wide(rel);
  }

  stdfs::path root;
  stdfs::path gta;
  std::optional<win::EnvChange> appdata;
  std::shared_ptr<ruvo::test::EventRecorder> events = std::make_shared<ruvo::test::EventRecorder>();
  commands::Ctx ctx;
  commands::Runtime runtime;
  commands::Dispatcher dispatcher{ctx, runtime};
};

// Schannel checks the server: the same release behind a certificate the test CA did not
// sign is never fetched.
TEST_F(WineInstall, AServerTheTestCaDidNotSignIsRefused) {
  const win::EnvChange base(L"RUVO_TEST_FILES_BASE", to_wide(win::need_env("RUVO_TEST_UNTRUSTED_BASE")));
  EXPECT_EQ(call("check_update", {{"full", false}}),
            ruvo::test::err("업데이트 목록을 받지 못했습니다. " +
                            fault::kind_message(fault::kind(fault::FaultTag::Tls), "")));
  EXPECT_FALSE(ctx.plan.get()->has_value());
}

TEST_F(WineInstall, ASignedReleaseInstallsAndTheOfflineCheckFindsAChangedFile) {
  const std::string base = win::need_env("RUVO_TEST_FILES_BASE");
  const std::string published = win::slurp(to_wide(win::need_env("RUVO_TEST_PUBLISHED_MANIFEST")));
  auto release = ruvo::manifest::manifest_from_json(published);
  ASSERT_TRUE(release) << release.error();
  ASSERT_FALSE(release->files.empty());
  ASSERT_EQ(release->remove.size(), 1u);

  // Before: a stale read-only copy of the first listed file, and a file an earlier install
  // recorded that this release removes.
  const auto& first = release->files.front();
  std::ofstream(target(first.path), std::ios::binary) << "an older build";
  ASSERT_TRUE(::SetFileAttributesW(target(first.path).c_str(), FILE_ATTRIBUTE_READONLY));
  std::ofstream(target(release->remove.front()), std::ios::binary) << "old";
  install::Installed before;
  before.manifest_version = 11;
  before.files[install::record_key(release->remove.front())] = {3, ruvo::hash::sha256_hex("old")};
  ASSERT_TRUE(install::save_installed(before, gta_text()));

  std::uint64_t bytes = 0;
  for (const auto& entry : release->files) bytes += entry.size;
  const nlohmann::ordered_json check = {
      {"downloads", release->files.size()}, {"bytes", bytes}, {"removes", 1}};
  EXPECT_EQ(call("check_update", {{"full", false}}), ruvo::test::ok(check.dump()));
  ASSERT_EQ(call("apply_update"), ruvo::test::ok("null"));

  // Every listed file as published, byte for byte by its digest; the removed one gone, no
  // partial download left, and the record and the settings up to date.
  auto record = install::load_installed(gta_text());
  ASSERT_TRUE(record) << record.error().text();
  for (const auto& entry : release->files) {
    auto digest = ruvo::hash::hash_file(to_utf8(target(entry.path).wstring()));
    ASSERT_TRUE(digest && *digest) << entry.path;
    EXPECT_EQ((*digest)->size, entry.size) << entry.path;
    EXPECT_EQ((*digest)->sha256, entry.sha256) << entry.path;
    const auto recorded = record->files.find(install::record_key(entry.path));
    ASSERT_NE(recorded, record->files.end()) << entry.path;
    EXPECT_EQ(recorded->second.sha256, entry.sha256) << entry.path;
  }
  EXPECT_FALSE(stdfs::exists(target(release->remove.front())));
  EXPECT_FALSE(record->files.contains(install::record_key(release->remove.front())));
  for (const auto& item : stdfs::recursive_directory_iterator(gta)) {
    EXPECT_NE(item.path().extension(), L".ruvo-part") << to_utf8(item.path().wstring());
  }
  EXPECT_EQ(commands::load_state().manifest_version,
            std::optional<std::uint64_t>(release->version));
  {
    std::lock_guard hold(events->mutex_);
    ASSERT_FALSE(events->events.empty());
    for (const auto& [name, payload] : events->events) EXPECT_EQ(name, "install://progress");
    const auto last = nlohmann::json::parse(events->events.back().second);
    EXPECT_EQ(last["files_done"], release->files.size()) << last;
    EXPECT_EQ(last["files_total"], release->files.size()) << last;
    EXPECT_EQ(last["all_done"], bytes) << last;
  }

  // The server goes; the launch's manifest step finds it unreachable and starts offline.
  auto stopped = ruvo::http::download_url(base + "/stop", 30);
  ASSERT_TRUE(stopped) << stopped.error().text();
  auto offline = commands::launch_step_manifest_locked(release->version, gta_text());
  ASSERT_TRUE(offline) << offline.error();
  const auto* verdict = std::get_if<install::LaunchUpdateStatus::Offline>(&offline->status.value);
  ASSERT_NE(verdict, nullptr) << "the manifest step did not go offline";
  EXPECT_FALSE(offline->manifest.has_value());

  // Its code check: the installed code files as recorded, then one of them changed.
  auto clean = commands::launch_step_verify_offline_locked(gta_text());
  EXPECT_TRUE(clean) << clean.error().message;
  const auto code = std::find_if(release->files.begin(), release->files.end(),
                                 [](const auto& e) { return e.path.ends_with(".dll"); });
  ASSERT_NE(code, release->files.end());
  std::string changed_bytes = win::slurp(target(code->path));
  changed_bytes[changed_bytes.size() / 2] ^= 0x5a;
  std::ofstream(target(code->path), std::ios::binary | std::ios::trunc) << changed_bytes;
  auto changed = commands::launch_step_verify_offline_locked(gta_text());
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "게임 파일이 바뀌었거나 없습니다 (" +
                                         install::record_key(code->path) +
                                         "). 전체 검사를 실행해 복구하세요.");
}

}  // namespace
