// A GTA folder in a temporary world, manifests built from real file contents, and a look at
// every file below a folder so that tests can prove nothing unlisted was touched.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "config/config.h"
#include "hash/hash.h"
#include "manifest/manifest.h"
#include "os/fs.h"
#include "support/world_fixture.h"

namespace ruvo::test {

inline manifest::Entry entry_of(std::string path, std::string_view content,
                                manifest::EntryKind kind = manifest::EntryKind::file) {
  return manifest::Entry{std::move(path), content.size(), hash::sha256_hex(content), kind};
}

// Every entry below a native folder (links not followed): relative name -> content, or
// "<dir>" / "<link:target>".
inline std::map<std::string, std::string> snapshot_tree(const std::string& native_root) {
  namespace stdfs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(native_root, ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = stdfs::relative(it->path(), native_root).string();
    if (it->is_symlink(ec)) {
      out[rel] = "<link:" + stdfs::read_symlink(it->path(), ec).string() + ">";
    } else if (it->is_directory(ec)) {
      out[rel] = "<dir>";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

class GtaFolderTest : public WorldTest {
 protected:
  void SetUp() override {
    world.set_env("APPDATA", std::string(APPDATA));
    // The hash cache is process-wide and keyed by path: a folder of its own per test.
    static std::atomic<int> counter{0};
    gta = fmt::format("C:\\Games\\GTA San Andreas {}", counter++);
    ASSERT_TRUE(os::fs::create_dir_all(gta).has_value());
  }

  std::string path(std::string_view rel) const { return os::fs::join(gta, rel); }
  void put(std::string_view rel, std::string_view bytes) const { world.write_file(path(rel), bytes); }
  std::string get(std::string_view rel) const { return world.read_file(path(rel)); }
  bool present(std::string_view rel) const { return os::fs::symlink_metadata(path(rel)).has_value(); }
  // Moves the file's last-write time so that the hash cache sees a change even when two
  // writes fall in the same clock tick.
  void touch(std::string_view rel, std::int64_t seconds) const {
    const auto meta = os::fs::metadata(path(rel));
    ASSERT_TRUE(meta.has_value());
    ASSERT_TRUE(os::fs::set_last_write(path(rel), meta->last_write + seconds * 10'000'000).has_value());
  }
  std::string log_text() const { return world.read_file(std::string(LOG_FILE)); }

  static constexpr std::string_view APPDATA = R"(C:\Users\gamer\AppData\Roaming)";
  static constexpr std::string_view LOG_FILE = R"(C:\Users\gamer\AppData\Roaming\RUVO Launcher\launcher.log)";
  std::string gta;
};

}  // namespace ruvo::test
