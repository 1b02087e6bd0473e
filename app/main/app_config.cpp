/*
 * Builds the context the shell starts with: version, window, content policy, updater settings and
 * asset table. context_thread runs generated_context on a thread with an 8 MiB stack and waits for
 * it, so callers see an ordinary blocking call. Failures come back as text in std::expected.
 */
#include <pthread.h>

#include <cstring>
#include <new>

#include "config/config.h"
#include "main/main.h"
#include "updater/updater.h"

namespace ruvo::main {

namespace {

constexpr std::string_view VERSION_TEXT = "0.1.32";

// The shell's IPC reaches the back end through script messages here, not through
// connect-src; the sources stay as the Windows shell needs them.
constexpr std::string_view CSP =
    "default-src 'self'; connect-src ipc: http://ipc.localhost; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self'";

constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

// The version is a semantic version: three dot-separated numbers, optionally followed by
// a pre-release or build suffix.
bool is_semver(std::string_view text) {
  std::size_t parts = 0;
  std::size_t pos = 0;
  while (parts < 3) {
    std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    // Each number needs a digit and no leading zero: "0.1.32" passes, "0.01.32" fails at "01".
    if (pos == start || (text[start] == '0' && pos - start > 1)) return false;
    ++parts;
    if (parts < 3) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
  }
  // Only the suffix's first character is checked, not the rest.
  return pos == text.size() || text[pos] == '-' || text[pos] == '+';
}

struct ContextJob {
  const assets::AssetTable* table;
  std::expected<Context, std::string> result = std::unexpected(std::string("not run"));
};

// An exception that left a thread's start function would end the process, so running out of memory
// becomes a result here.
void* run_context_job(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = generated_context(*job->table);
  } catch (const std::bad_alloc&) {
    job->result = std::unexpected(std::string("out of memory"));
  }
  return nullptr;
}

}  // namespace

std::expected<Context, std::string> generated_context(const assets::AssetTable& table) {
  if (!is_semver(VERSION_TEXT)) return std::unexpected(std::string("invalid version ") + std::string(VERSION_TEXT));
  std::expected<config::Endpoints, std::string> endpoints = config::endpoints();
  if (!endpoints) return std::unexpected(endpoints.error());

  Context context;
  AppConfig& config = context.config;
  config.product_name = "RUVO Launcher";
  config.version_text = VERSION_TEXT;
  config.version = commands::parse_version(VERSION_TEXT);
  config.identifier = IDENTIFIER;
  config.windows.push_back(WindowConfig{
      .label = "main",
      .url = "index.html",
      .title = "RU:VO",
      .width = 960.0,
      .height = 600.0,
      .center = true,
      .resizable = false,
      .background = "#" RUVO_PAGE_BACKGROUND,
  });
  config.csp = CSP;
  // Without a description URL the updater's endpoints stay as they were.
  if (auto url = updater::description_url(endpoints->files_base)) config.updater.endpoints = {*url};
  config.updater.pubkey = updater::builtin_key();
  config.updater.install_mode = "passive";
  config.page_builtins = {"listen", "unlisten"};
  config.package = PackageInfo{
      .name = "RUVO Launcher",
      .version = std::string(VERSION_TEXT),
      .authors = "",
      .description = "",
      .package_name = "ruvo-launcher-app",
  };
  // Only the address is kept, so the table must outlive the context.
  context.assets = &table;
  return context;
}

std::expected<Context, std::string> context_thread(const assets::AssetTable& table) {
  ContextJob job{&table};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::unexpected(std::string("unable to create thread with 8MiB stack"));
  pthread_t thread;
  // The thread is created only once the stack size has been accepted; either failure gives the
  // same error.
  bool started = pthread_attr_setstacksize(&attr, CONTEXT_STACK_BYTES) == 0 &&
                 pthread_create(&thread, &attr, run_context_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return std::unexpected(std::string("unable to create thread with 8MiB stack"));
  // The thread writes into job on this stack, so it must finish before job is read or goes out of
  // scope.
  pthread_join(thread, nullptr);
  if (!job.result)
    return std::unexpected("the generated application context failed during creation: " + job.result.error());
  return std::move(job.result);
}

}  // namespace ruvo::main
