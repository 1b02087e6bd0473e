// An install killed at any moment leaves every target as the old or the new file, never a
// part of one, and the next run completes with a record that matches the disk.
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "install_fixture.h"
#include "support/piped_child.h"
#include "support/standin.h"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = os::fs;

std::uint32_t files_done_of(const std::string& line) {
  if (!line.starts_with("progress ")) return 0;
  return static_cast<std::uint32_t>(std::stoul(line.substr(9)));
}

constexpr int FILES = 120;

struct Version {
  std::string bytes;
  std::string sha256;
};

class KillTest : public InstallTest {
 protected:
  // The GTA folder holds the old version of every file, recorded; the server has the new.
  void prepare() {
    (void)fs::remove_dir_all(std::string(GTA));
    paths_.clear();
    old_.clear();
    new_.clear();
    nlohmann::json files = nlohmann::json::array();
    install::Installed record;
    record.manifest_version = 1;
    for (int i = 0; i < FILES; ++i) {
      const std::string path = "RUVO/data/f" + std::to_string(i) + ".bin";
      Version old_version{content(4000 + i, 1000 + i), ""};
      old_version.sha256 = sha256_hex(old_version.bytes);
      Version new_version{content(20'000 + 97 * i, i), ""};
      new_version.sha256 = sha256_hex(new_version.bytes);
      write(install::record_key(path), old_version.bytes);
      record.files[install::record_key(path)] = {old_version.bytes.size(), old_version.sha256};
      files.push_back({{"path", path},
                       {"size", new_version.bytes.size()},
                       {"sha256", new_version.sha256},
                       {"kind", "file"}});
      server.on("/client/" + path, [this, i, bytes = new_version.bytes](const Logged& request) {
        Reply reply = file_reply(request, bytes);
        reply.delay = 15ms;
        // The first request of a few files stalls half-way: a partial file is on disk when
        // the child is killed, and the next run resumes it.
        if (i % 40 == 3 && stall_ && !request.header("Range")) {
          reply.stall_after = bytes.size() / 2;
        }
        return reply;
      });
      paths_.push_back(path);
      old_.push_back(std::move(old_version));
      new_.push_back(std::move(new_version));
    }
    ASSERT_TRUE(install::save_installed(record, GTA));
    const nlohmann::json manifest = {{"version", 2},
                                     {"created", "2024-01-01T00:00:00Z"},
                                     {"min_launcher", "0.0.1"},
                                     {"files", files},
                                     {"remove", nlohmann::json::array()}};
    manifest_file_ = world.root() + "/manifest.json";
    std::ofstream(manifest_file_) << manifest.dump();
  }

  PipedChild start(std::vector<std::string> extra_env = {}) {
    return PipedChild(
        {program_path("install_child"), std::string(GTA), server.base_url(), manifest_file_},
        extra_env);
  }

  // Every target is exactly the old or the new file; a record entry never claims a file
  // that is not on the disk.
  void expect_old_or_new() {
    auto record = install::load_installed(GTA);
    ASSERT_TRUE(record) << record.error().text();
    for (int i = 0; i < FILES; ++i) {
      const std::string key = install::record_key(paths_[i]);
      const std::string on_disk = read(key);
      const bool is_old = on_disk == old_[i].bytes;
      const bool is_new = on_disk == new_[i].bytes;
      EXPECT_TRUE(is_old || is_new) << key << " holds " << on_disk.size() << " bytes";
      const auto recorded = record->files.find(key);
      ASSERT_NE(recorded, record->files.end()) << key;
      if (recorded->second.sha256 == new_[i].sha256) {
        EXPECT_TRUE(is_new) << key;
      }
    }
  }

  void expect_complete() {
    auto record = install::load_installed(GTA);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->files.size(), static_cast<std::size_t>(FILES));
    for (int i = 0; i < FILES; ++i) {
      const std::string key = install::record_key(paths_[i]);
      EXPECT_EQ(read(key), new_[i].bytes) << key;
      EXPECT_EQ(record->files[key], (install::InstalledFile{new_[i].bytes.size(), new_[i].sha256}))
          << key;
      EXPECT_FALSE(part_exists(key)) << key;
    }
  }

  std::vector<std::string> paths_;
  std::vector<Version> old_;
  std::vector<Version> new_;
  std::atomic<bool> stall_{false};
  std::string manifest_file_;
};

TEST_F(KillTest, KilledAtAnyPointTheNextRunCompletes) {
  struct Point {
    const char* name;
    std::uint32_t after_files;  // kill once this many files are done
    std::chrono::milliseconds then;
    std::vector<std::string> env;
    std::optional<std::string> part_complete;
  };
  const Point points[] = {
      {"at the first progress", 0, 0ms, {}, std::nullopt},
      {"in the middle", 40, 0ms, {}, std::nullopt},
      {"after the hundredth save", 101, 0ms, {}, std::nullopt},
      // The rename of one file waits out a sharing violation while the child is killed.
      {"while a rename waits", 70, 0ms,
       {"RUVO_FS_FAULTS=rename:32:6:" + std::string(GTA) + "\\RUVO\\data\\f50.bin"},
       "RUVO\\data\\f50.bin"},
  };
  for (const Point& point : points) {
    SCOPED_TRACE(point.name);
    prepare();
    stall_ = true;
    {
      PipedChild child = start(point.env);
      ASSERT_TRUE(child.read_until([&](const std::string& line) {
        return line.starts_with("progress ") && files_done_of(line) >= point.after_files;
      })) << "child output ended early";
      std::this_thread::sleep_for(point.then);
      child.kill_now();
    }
    expect_old_or_new();
    if (point.part_complete) {
      // Killed while the rename waited: the verified file lies complete beside the target.
      EXPECT_EQ(world.read_file(part(*point.part_complete)), new_[50].bytes);
    }
    if (HasFailure()) return;

    stall_ = false;
    PipedChild again = start();
    ASSERT_TRUE(again.read_until([](const std::string& line) { return line == "ok"; }))
        << (again.lines().empty() ? "" : again.lines().back());
    EXPECT_EQ(again.wait_exit(), 0);
    expect_complete();
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace ruvo::test
