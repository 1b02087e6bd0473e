// Shared parts of the install-run tests: a world with a GTA folder, a loopback file server
// trusted through the test CA, manifest entries made from bytes, and a quick retry policy.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "fault/fault.h"
#include "hash/hash.h"
#include "http/http.h"
#include "install/installed_record.h"
#include "install/store.h"
#include "install/workers.h"
#include "os/fs.h"
#include "support/http_server.h"
#include "support/recording_sink.h"
#include "support/world_fixture.h"

namespace ruvo::test {

// Gives the install-run tests their folder, server, manifest entries and ways to start a download.
// A test usually makes bytes with content, describes them with entry_for, offers them with serve
// and then starts the workers through run or its own call. SetUp has to come first, because it
// creates the GTA folder and makes the test certificate trusted. Record and progress live in the
// fixture and carry over between calls within one test.
inline constexpr std::string_view GTA = R"(C:\Games\GTA San Andreas)";
inline constexpr std::string_view APPDATA_DIR = R"(C:\Users\gamer\AppData\Roaming)";
// Lies below APPDATA_DIR, which SetUp puts into the environment; change the two together or
// log_text reads the wrong place.
inline constexpr std::string_view LOG_FILE_PATH =
    R"(C:\Users\gamer\AppData\Roaming\RUVO Launcher\launcher.log)";

inline std::string sha256_hex(std::string_view bytes) {
  hash::Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish_hex();
}

// Bytes that differ from file to file and at every position.
inline std::string content(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  // The same seed always gives the same bytes. The shifts below would keep a state of zero at
  // zero, so seed 0 starts from the non-zero constant.
  std::uint32_t state = 2463534242u ^ (seed * 2654435761u);
  for (char& c : out) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state & 0xFF);
  }
  return out;
}

inline manifest::Entry entry_for(std::string path, std::string_view bytes,
                                 manifest::EntryKind kind = manifest::EntryKind::file) {
  // Size and digest come from the same bytes, so an entry matches a download only if the test
  // serves those bytes.
  return manifest::Entry{std::move(path), bytes.size(), sha256_hex(bytes), kind};
}

// Waits short enough for tests, as many retries as the real policy.
inline install::RetryPolicy quick_policy(std::chrono::milliseconds each = std::chrono::milliseconds(20),
                                         std::uint32_t max_failed = 5) {
  // Four waits allow four retries after the first attempt.
  return install::RetryPolicy{{each, each, each, each}, max_failed};
}

class InstallTest : public WorldTest {
 protected:
  void SetUp() override {
    trust_test_ca(world);
    world.set_env("APPDATA", std::string(APPDATA_DIR));
    ASSERT_TRUE(os::fs::create_dir_all(std::string(GTA)));
    os::fs::clear_faults();
    commands::CLOCK_AHEAD = false;
  }
  // Faults and the clock flag outlive a test object, so they are reset here even when a failed
  // ASSERT skipped the test's own cleanup.
  void TearDown() override {
    os::fs::clear_faults();
    commands::CLOCK_AHEAD = false;
  }

  std::string gta(std::string_view rel) const { return os::fs::join(GTA, rel); }
  std::string part(std::string_view rel) const { return install::part_path(gta(rel)); }
  std::string read(std::string_view rel) const { return world.read_file(gta(rel)); }
  void write(std::string_view rel, std::string_view bytes) const { world.write_file(gta(rel), bytes); }
  bool exists(std::string_view rel) const {
    // Looks at the link itself, so a link with no target still counts as existing.
    return static_cast<bool>(os::fs::symlink_metadata(gta(rel)));
  }
  bool part_exists(std::string_view rel) const {
    return static_cast<bool>(os::fs::symlink_metadata(part(rel)));
  }
  std::string log_text() const { return world.read_file(LOG_FILE_PATH); }

  // Serves `bytes` for a listed path below "/client/".
  void serve(const manifest::Entry& entry, std::string bytes, RangeMode mode = RangeMode::Honour) {
    std::string path = entry.path;
    // Request paths use '/', so "data\\x" is served as "/client/data/x".
    std::replace(path.begin(), path.end(), '\\', '/');
    server.serve_file("/client/" + path, std::move(bytes), mode);
  }
  // Requests for a listed path, in order.
  std::vector<Logged> requests_for(std::string_view path) const {
    std::vector<Logged> out;
    for (auto& r : server.requests()) {
      // The path is compared as given, so callers must write it with '/'.
      if (r.path == "/client/" + std::string(path)) out.push_back(r);
    }
    return out;
  }

  http::FilesClient client() const {
    auto built = http::files_client(server.base_url());
    EXPECT_TRUE(built.has_value());
    // Read while the client is being built; a later change has no effect on a client already
    // handed out.
    if (stall_timeout) built->client.config.stall_timeout = *stall_timeout;
    return *built;
  }

  install::WorkerOutcome run(const std::vector<manifest::Entry>& items,
                             const install::RetryPolicy& policy = quick_policy()) {
    const auto fetcher = client();
    // Each run starts with fresh shared state, which stays in the fixture so a test can inspect it
    // afterwards.
    shared = std::make_unique<install::WorkerShared>();
    return install::run_workers(items, GTA, fetcher, policy, installed, *shared,
                                [&](const install::ProgressEvent& e) { progress.push_back(e); });
  }

  HttpServer server;
  std::optional<std::chrono::milliseconds> stall_timeout;  // replaces the client's 60 s
  install::Installed installed;
  // Null until the first call of run.
  std::unique_ptr<install::WorkerShared> shared;
  std::vector<install::ProgressEvent> progress;
};

}  // namespace ruvo::test
