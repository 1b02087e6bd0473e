// Rewrites the published files generation after generation through the launcher's own
// writers, so that a test can kill it anywhere and look at what is left.
//
//   rewrite_child <generation> all|state|installed|patches|archive
//
// Writes generation <g> of the named file, or of all four in that order (the archive after
// the client log it packs, which is written plainly), then prints "gen <g>". Exit code 1
// when a writer fails, 2 on bad arguments. The world comes from the environment
// (RUVO_WORLD, APPDATA) like the launcher's.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/log_archive.h"
#include "config/state.h"
#include "install/hd_textures.h"
#include "install/store.h"
#include "os/fs.h"
#include "tests/support/published_files.h"

namespace {

namespace published = ruvo::test::published;

bool fail(const std::string& what) {
  std::fprintf(stderr, "rewrite_child: %s\n", what.c_str());
  return false;
}

bool write_generation(std::uint64_t g, const std::string& which) {
  const bool all = which == "all";
  if (all || which == "state") {
    if (auto saved = ruvo::commands::save_state(published::saved_of(g)); !saved)
      return fail("state: " + saved.error());
  }
  if (all || which == "installed") {
    if (auto saved = ruvo::install::save_installed(published::installed_of(g), published::GTA);
        !saved) {
      return fail("installed: " + saved.error().text());
    }
  }
  if (all || which == "patches") {
    if (auto written =
            ruvo::install::write_hd_textures(published::GTA, published::hd_textures_of(g));
        !written) {
      return fail("patches: " + written.error());
    }
  }
  if (all || which == "archive") {
    const std::string log = published::CLIENT_LOG;
    if (auto made = ruvo::os::fs::create_dir_all(ruvo::os::fs::parent(log)); !made) {
      return fail("logs: " + made.error().text());
    }
    if (auto written = ruvo::os::fs::write(log, published::log_of(g)); !written)
      return fail("log: " + written.error().text());
    const ruvo::client::LogFile files[] = {{log, published::ARCHIVE_ENTRY}};
    if (auto zipped = ruvo::client::zip_logs_to_file(files, published::ARCHIVE); !zipped) {
      return fail("archive: " + zipped.error().text());
    }
  }
  std::printf("gen %llu\n", static_cast<unsigned long long>(g));
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  char* end = nullptr;
  const std::uint64_t g = std::strtoull(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0') return 2;
  const std::string which = argv[2];
  if (which != "all" && which != "state" && which != "installed" && which != "patches" &&
      which != "archive")
    return 2;
  return write_generation(g, which) ? 0 : 1;
}
