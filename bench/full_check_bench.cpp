// Times the full check of the update planning (every plain file hashed again) over a list
// of files that are all present and correct.
//
//   ruvo-full-check-bench <GTA folder (Windows path)> <list file>
//
// The list holds one file per line: "<relative path> <size> <sha256>". Prints "seconds S",
// "files N" and "bytes B"; exit code 1 when planning fails or plans any step.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "install/installed_record.h"
#include "install/plan.h"

int main(int argc, char** argv) {
  using namespace ruvo;
  if (argc != 3) {
    std::fputs("usage: ruvo-full-check-bench <gta folder> <list file>\n", stderr);
    return 2;
  }
  manifest::Manifest manifest;
  std::uint64_t bytes = 0;
  std::ifstream list(argv[2]);
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    manifest::Entry entry;
    if (!(fields >> entry.path >> entry.size >> entry.sha256)) continue;
    bytes += entry.size;
    manifest.files.push_back(std::move(entry));
  }
  const install::Installed installed;
  const auto started = std::chrono::steady_clock::now();
  auto plan = install::plan_update(manifest, argv[1], installed, true);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  if (!plan) {
    std::fprintf(stderr, "full check failed: %s\n", plan.error().text().c_str());
    return 1;
  }
  if (!plan->empty()) {
    std::fprintf(stderr, "full check planned %zu steps for correct files\n", plan->size());
    return 1;
  }
  std::printf("seconds %.6f\nfiles %zu\nbytes %llu\n", took.count(), manifest.files.size(),
              static_cast<unsigned long long>(bytes));
  return 0;
}
