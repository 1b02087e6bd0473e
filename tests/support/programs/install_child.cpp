// Runs one update the way the launcher does after its update check: load the record, adopt
// correct files already present, plan (quick check), install. Tests kill it at chosen
// moments and check what it leaves behind.
//
//   install_child <GTA folder> <file server base URL> <manifest.json (native path)>
//
// Prints "progress <files done> <bytes done>" for every progress event it is given, then
// "ok" or "failed <code> <message>". Exit code 0 on success, 1 on a failed install, 2 on
// bad arguments or a manifest, record or plan it cannot use.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "events/events.h"
#include "install/install_run.h"
#include "install/plan.h"
#include "install/store.h"
#include "install/workers.h"
#include "manifest/manifest.h"

namespace {

class PrintingSink : public ruvo::events::EventSink {
 public:
  bool emit(std::string_view, nlohmann::ordered_json payload) override {
    std::printf("progress %u %llu\n", payload.value("files_done", 0u),
                static_cast<unsigned long long>(payload.value("all_done", std::uint64_t{0})));
    std::fflush(stdout);
    return true;
  }
};

int fail(const std::string& text) {
  std::printf("error %s\n", text.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ruvo;
  if (argc != 4) {
    std::fputs("usage: install_child <gta folder> <base url> <manifest.json>\n", stderr);
    return 2;
  }
  const std::string gta = argv[1];
  std::ifstream in(argv[3], std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  auto manifest = manifest::manifest_from_json(text);
  if (!manifest) return fail(manifest.error());

  auto installed = install::load_installed(gta);
  if (!installed) return fail(installed.error().text());
  auto adopted = install::adopt_present_files(*manifest, gta, *installed);
  if (!adopted) return fail(adopted.error().text());
  if (*adopted > 0) (void)install::save_installed(*installed, gta);
  auto plan = install::plan_update(*manifest, gta, *installed, false);
  if (!plan) return fail(plan.error().text());

  commands::InstallRunOptions options;
  options.files_base = argv[2];
  options.policy = install::RetryPolicy{{std::chrono::milliseconds(50)}, 5};
  PrintingSink sink;
  auto result = commands::run_install_with(sink, gta, *plan, options);
  if (!result) {
    std::printf("failed %s %s\n", std::string(result.error().code).c_str(),
                result.error().message.c_str());
    return 1;
  }
  std::puts("ok");
  return 0;
}
