// Times the full check of the update planning (every plain file hashed again) over a list
// of files that are all present and correct.
//
//   ruvo-full-check-bench <GTA folder (Windows path)> <list file> [threads]
//
// The list holds one file per line: "<relative path> <size> <sha256>". Prints "seconds S",
// "files N", "bytes B" and "threads T"; exit code 1 when planning fails or plans any step.
// Threads: the checks' default unless given.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "file_list.h"
#include "hash/parallel.h"
#include "install/installed_record.h"
#include "install/plan.h"

int main(int argc, char** argv) {
  using namespace ruvo;
  unsigned threads = hash::default_threads();
  if (argc == 4) {
    const char* end = argv[3] + std::strlen(argv[3]);
    if (std::from_chars(argv[3], end, threads).ptr != end || threads == 0) argc = 0;
  }
  if (argc != 3 && argc != 4) {
    std::fputs("usage: ruvo-full-check-bench <gta folder> <list file> [threads]\n", stderr);
    return 2;
  }
  auto [files, bytes] = bench::read_file_list(argv[2]);
  manifest::Manifest manifest;
  manifest.files = std::move(files);
  const install::Installed installed;
  const auto started = std::chrono::steady_clock::now();
  auto plan = install::plan_update(manifest, argv[1], installed, true, threads);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  if (!plan) {
    std::fprintf(stderr, "full check failed: %s\n", plan.error().text().c_str());
    return 1;
  }
  if (!plan->empty()) {
    std::fprintf(stderr, "full check planned %zu steps for correct files\n", plan->size());
    return 1;
  }
  std::printf("seconds %.6f\nfiles %zu\nbytes %llu\nthreads %u\n", took.count(),
              manifest.files.size(), static_cast<unsigned long long>(bytes), threads);
  return 0;
}
