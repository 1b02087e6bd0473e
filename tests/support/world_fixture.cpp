#include "world_fixture.h"

#include <stdlib.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "os/fs.h"
#include "standin.h"

namespace ruvo::test {

namespace stdfs = std::filesystem;

TempWorld::TempWorld(std::string_view drives) {
  os::fs::clear_faults();
  std::error_code ec;
  std::string pattern = (stdfs::temp_directory_path(ec) / "ruvo-world-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
    return;
  }
  root_ = pattern;
  stdfs::create_directory(stdfs::path(root_) / "drives", ec);
  set_env("RUVO_WORLD", root_);
  // Logs and settings of the code under test stay inside the world, never in the real home.
  set_env("APPDATA", root_ + "/appdata");
  set_env("LOCALAPPDATA", root_ + "/localappdata");
  for (char letter : drives) map_drive(letter);
  // A probe thread may outlive its world: the Vulkan child must never be the test program
  // itself, so the stand-in stays named for the rest of the process.
  ::setenv("RUVO_TEST_VULKAN_PROBE", program_path("standin_vulkan_probe").c_str(), 0);
  // Launch and crash reports go to a loopback port that refuses them unless a test serves
  // them: a test never talks to the service's own report host.
  set_env("RUVO_TEST_REPORT_BASE", "https://127.0.0.1:" + std::to_string(report_port_.port()));
}

TempWorld::~TempWorld() {
  os::fs::clear_faults();
  for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
  if (root_.empty()) return;
  // Tests leave read-only folders behind; give the owner write access back so that
  // everything can go. The iterator does not follow links out of the world.
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(root_, ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      stdfs::permissions(it->path(), stdfs::perms::owner_all, stdfs::perm_options::add, ec);
    }
  }
  stdfs::permissions(root_, stdfs::perms::owner_all, stdfs::perm_options::add, ec);
  stdfs::remove_all(root_, ec);
}

std::string TempWorld::map_drive(char letter) {
  letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  const std::string folder_name = std::string("drive_") + letter;
  const stdfs::path folder = stdfs::path(root_) / folder_name;
  std::error_code ec;
  stdfs::create_directories(folder, ec);
  const stdfs::path entry = stdfs::path(root_) / "drives" / (std::string(1, letter) + ":");
  stdfs::remove(entry, ec);
  stdfs::create_directory_symlink(stdfs::path("..") / folder_name, entry, ec);
  if (ec) ADD_FAILURE() << "cannot map drive " << letter << ": " << ec.message();
  return folder.string();
}

std::string TempWorld::native(std::string_view windows_path) const {
  auto native = os::fs::native_path(windows_path);
  if (!native) {
    ADD_FAILURE() << "no native path for " << windows_path << ": " << native.error().text();
    return {};
  }
  return *native;
}

void TempWorld::write_file(std::string_view windows_path, std::string_view bytes) const {
  const stdfs::path path = native(windows_path);
  std::error_code ec;
  stdfs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string TempWorld::read_file(std::string_view windows_path) const {
  std::ifstream in(native(windows_path), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void TempWorld::set_env(const std::string& name, const std::optional<std::string>& value) {
  bool saved = false;
  for (const auto& entry : saved_env_) saved = saved || entry.first == name;
  if (!saved) {
    const char* old = std::getenv(name.c_str());
    saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace ruvo::test
