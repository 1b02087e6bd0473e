// The world folder and its drive table (format: os/posix/README.md).
#include "os/world.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <string_view>

namespace ruvo::os::world {

namespace {

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string home_folder() {
  std::string home = env_text("HOME");
  if (!home.empty()) return home;
  struct passwd pw{};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return "/tmp";
}

std::string default_root() {
  std::string data = env_text("XDG_DATA_HOME");
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (data.empty() || data.front() != '/') data = home_folder() + "/.local/share";
  return data + "/ruvo-world";
}

bool is_dir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p; failures are left to the caller's next look-up.
void make_dirs(const std::string& path) {
  if (path.empty() || is_dir(path)) return;
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) make_dirs(path.substr(0, slash));
  ::mkdir(path.c_str(), 0777);
}

// A fresh machine has no world yet: give the default world a C: drive so the launcher
// can run at all. A world named by RUVO_WORLD is never created here.
void ensure_default_world(const std::string& root) {
  if (!env_text("RUVO_WORLD").empty()) return;
  const std::string drives = root + "/drives";
  if (is_dir(drives)) return;
  make_dirs(root + "/drive_c");
  ::mkdir(drives.c_str(), 0777);
  // A concurrent first start may have made the entry already; either way it is there.
  (void)::symlink("../drive_c", (drives + "/c:").c_str());
}

// Drive entry -> its resolved folder; per thread, as the pools resolve paths side by side.
thread_local std::map<std::string, std::string> g_known;

}  // namespace

std::string root() {
  std::string named = env_text("RUVO_WORLD");
  if (!named.empty()) return named;
  return default_root();
}

std::optional<std::string> drive_folder(char letter) {
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
  if (letter < 'a' || letter > 'z') return std::nullopt;
  const std::string world = root();
  ensure_default_world(world);
  const std::string entry = world + "/drives/" + letter + ":";
  // Every path is resolved through here, and realpath reads every component of the world's
  // path as a possible link: the last answer per entry is kept while the entry and that
  // answer are still the same folder, which two stat calls tell.
  struct stat at_entry{};
  if (::stat(entry.c_str(), &at_entry) != 0 || !S_ISDIR(at_entry.st_mode)) return std::nullopt;
  if (auto found = g_known.find(entry); found != g_known.end()) {
    struct stat at_folder{};
    if (::stat(found->second.c_str(), &at_folder) == 0 && at_folder.st_dev == at_entry.st_dev &&
        at_folder.st_ino == at_entry.st_ino)
      return found->second;
  }
  // The drive's real folder, so that the drive root itself never reads as a link.
  char resolved[PATH_MAX];
  if (::realpath(entry.c_str(), resolved) == nullptr) return std::nullopt;
  std::string folder(resolved);
  if (!is_dir(folder)) return std::nullopt;
  g_known.insert_or_assign(entry, folder);
  return folder;
}

}  // namespace ruvo::os::world
