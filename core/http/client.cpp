/*
 * Decides how requests are sent, above all through which proxy. client_builder settles the proxy
 * and leaves the time-outs at 0; files_client starts from its result, adds time-outs, builds the
 * client and pairs it with a base URL. The one piece of state kept between calls is the flag that
 * limits the proxy log line.
 */
#include <curl/curl.h>

#include <atomic>
#include <memory>

#include "env/env.h"
#include "http/http.h"
#include "log/log.h"
#include "os/env.h"
#include "util/util.h"

namespace ruvo::http {

namespace {

constexpr const char* PROXY_VARIABLES[] = {"HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                                           "all_proxy",   "HTTP_PROXY",  "http_proxy"};

bool any_proxy_variable() {
  for (const char* name : PROXY_VARIABLES) {
    if (os::env::get(name)) return true;
  }
  return false;
}

// Whether libcurl can use the text as a proxy URL.
bool proxy_usable(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return false;
  // With flags 0 libcurl refuses text without a scheme, which is why client_builder adds one
  // before asking.
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  // libcurl allocated the scheme text, so it is copied before curl_free releases it.
  const std::string name(scheme);
  curl_free(scheme);
  return name == "http" || name == "https";
}

std::atomic<bool> system_proxy_logged{false};

}  // namespace

#ifdef RUVO_TEST_HOOKS
void forget_system_proxy_logged() { system_proxy_logged.store(false); }
#endif

ClientConfig client_builder() {
  ClientConfig config;
  // libcurl reads the variables itself whenever one is there.
  if (any_proxy_variable()) return config;
  std::optional<std::string> system = env::system_proxy();
  if (!system) return config;
  std::string url = system->find("://") == std::string::npos ? "http://" + *system : *system;
  if (!proxy_usable(url)) return config;
  // exchange sets the flag and reads its old value in one step, so of several threads arriving
  // together only one logs.
  if (!system_proxy_logged.exchange(true)) log::log("http: using the Windows system proxy");
  config.proxy = std::move(url);
  return config;
}

os::IoResult<FilesClient> files_client(std::string_view base) {
  ClientConfig config = client_builder();
  config.connect_timeout = std::chrono::seconds(15);
  config.total_timeout = std::chrono::seconds(1800);
  // A stalled body would otherwise hold a download worker for the whole 30 minutes.
  config.stall_timeout = std::chrono::seconds(60);
  auto built = build_client(std::move(config));
  if (!built) return std::unexpected(error_text(built.error()));
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  FilesClient client;
  client.client = std::move(*built);
  client.base = std::string(base);
  return client;
}

}  // namespace ruvo::http
