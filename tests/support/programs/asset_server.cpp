// Serves the embedded page on 127.0.0.1 the way the launcher's shell does (same table,
// fallbacks, content types and Content-Security-Policy), so the page can be tested in a
// browser. Prints the port it listens on, then serves until it is killed.
#include <httplib.h>

#include <cstdio>
#include <string>

#include "assets/assets.h"
#include "main/main.h"

int main() {
  auto context = ruvo::main::generated_context(ruvo::assets::embedded());
  if (!context) {
    std::fprintf(stderr, "asset_server: %s\n", context.error().c_str());
    return 1;
  }
  const std::string csp = context->config.csp;
  httplib::Server server;
  server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    auto served = ruvo::assets::serve(ruvo::assets::embedded(), request.path, csp);
    if (!served) {
      response.status = 404;
      return;
    }
    response.set_content(reinterpret_cast<const char*>(served->body.data()), served->body.size(),
                         served->content_type);
    if (served->csp) response.set_header("Content-Security-Policy", *served->csp);
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "asset_server: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("%d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
