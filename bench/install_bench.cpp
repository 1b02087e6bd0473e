// Installs a list of files from a file server with the launcher's install run, as the
// update does, and reports the time and the process's peak memory.
//
//   ruvo-install-bench <base URL> <GTA folder (Windows path)> <list file>
//
// The list holds one file per line: "<relative path> <size> <sha256>". Prints
// "seconds S", "bytes B" and "peak_rss_mb N"; exit code 1 when the install fails.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "events/events.h"
#include "file_list.h"
#include "install/install_run.h"
#include "install/plan.h"

namespace {

class NullSink : public ruvo::events::EventSink {
 public:
  bool emit(std::string_view, nlohmann::ordered_json) override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace ruvo;
  if (argc != 4) {
    std::fputs("usage: ruvo-install-bench <base url> <gta folder> <list file>\n", stderr);
    return 2;
  }
  auto [files, bytes] = bench::read_file_list(argv[3]);
  install::InstallPlan plan;
  for (auto& entry : files) plan.push_back(install::PlanItem::fetch(std::move(entry)));
  commands::InstallRunOptions options;
  options.files_base = argv[1];
  NullSink sink;
  const auto started = std::chrono::steady_clock::now();
  auto result = commands::run_install_with(sink, argv[2], plan, options);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  if (!result) {
    std::fprintf(stderr, "install failed (%s): %s\n", std::string(result.error().code).c_str(),
                 result.error().message.c_str());
    return 1;
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds %.6f\nbytes %llu\npeak_rss_mb %.1f\n", took.count(),
              static_cast<unsigned long long>(bytes), static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
