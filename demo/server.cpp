// The demo's file server and game server on loopback: serves a content folder over HTTPS
// with the certificate made at set-up, answers the SA-MP information query on UDP and the
// in-game browser's channel on the game port + 2, writes the HTTPS and game ports to a file
// once it listens, and runs until SIGTERM or SIGINT (or until the
// program that started it ends).
//
//   ruvo-demo-server --root DIR --cert PEM --key PEM --ready FILE [--rate BYTES_PER_SECOND]
//
// The rate paces each answer's body so a download lasts long enough to be watched; 0 sends
// at full speed.
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/udp_query_server.h"

namespace {

namespace fs = std::filesystem;

struct Options {
  fs::path root;
  std::string cert;
  std::string key;
  fs::path ready;
  std::uint64_t rate = 0;
};

bool parse(int argc, char** argv, Options& out) {
  std::map<std::string, std::string> values;
  for (int i = 1; i + 1 < argc; i += 2) values[argv[i]] = argv[i + 1];
  if (argc % 2 == 0 || !values.contains("--root") || !values.contains("--cert") ||
      !values.contains("--key") || !values.contains("--ready"))
    return false;
  out.root = fs::canonical(values["--root"]);
  out.cert = values["--cert"];
  out.key = values["--key"];
  out.ready = values["--ready"];
  if (values.contains("--rate")) out.rate = std::stoull(values["--rate"]);
  return true;
}

// The file a request path names inside the root, or none: only plain names, so a request
// cannot leave the content folder.
std::optional<fs::path> file_of(const fs::path& root, const std::string& path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  fs::path out = root;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos)
      return std::nullopt;
    out /= part;
    start = end + 1;
  }
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(out, ec))) return std::nullopt;
  return out;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_ready(const fs::path& path, std::uint16_t https_port, std::uint16_t udp_port) {
  const fs::path temp = path.string() + ".tmp";
  std::ofstream(temp) << nlohmann::json{{"https_port", https_port}, {"udp_port", udp_port}}.dump()
                      << "\n";
  fs::rename(temp, path);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    if (!parse(argc, argv, options)) {
      std::fprintf(
          stderr,
          "usage: %s --root DIR --cert PEM --key PEM --ready FILE [--rate BYTES_PER_SECOND]\n",
          argv[0]);
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo server: %s\n", e.what());
    return 2;
  }
  // Ends with the script that started it, even when that one is killed.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Blocked before any thread starts, so only sigwait below receives them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  httplib::SSLServer server(options.cert.c_str(), options.key.c_str());
  if (!server.is_valid()) {
    std::fprintf(stderr, "demo server: cannot use the certificate %s and key %s\n",
                 options.cert.c_str(), options.key.c_str());
    return 1;
  }
  server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    std::printf("%s %s %d\n", request.method.c_str(), request.path.c_str(), response.status);
    std::fflush(stdout);
  });
  const fs::path root = options.root;
  const std::uint64_t rate = options.rate;
  server.Get(".*", [root, rate](const httplib::Request& request, httplib::Response& response) {
    const std::optional<fs::path> file = file_of(root, request.path);
    if (!file) {
      response.status = 404;
      return;
    }
    auto body = std::make_shared<std::string>(read_all(*file));
    const std::string type =
        file->extension() == ".json" ? "application/json" : "application/octet-stream";
    if (rate == 0) {
      response.set_content(*body, type);
      return;
    }
    response.set_content_provider(
        body->size(), type,
        [body, rate](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // Small slices at the given rate.
          const std::size_t slice =
              std::max<std::size_t>(1, std::min<std::uint64_t>(rate / 20, 64 * 1024));
          const std::size_t n = std::min(slice, length);
          std::this_thread::sleep_for(std::chrono::microseconds(n * 1'000'000 / rate));
          return sink.write(body->data() + offset, n);
        });
  });

  // The game server, and beside it on its port + 2 the in-game browser's channel, which a
  // player's server answers too (the connection check asks it).
  std::unique_ptr<ruvo::test::SampQueryServer> game;
  std::unique_ptr<ruvo::test::SampQueryServer> channel;
  for (int attempt = 0; attempt < 50 && !channel; ++attempt) {
    game = std::make_unique<ruvo::test::SampQueryServer>();
    if (game->port() < 65534)
      channel = ruvo::test::SampQueryServer::at(static_cast<std::uint16_t>(game->port() + 2));
  }
  if (!channel) {
    std::fprintf(stderr, "demo server: no free UDP port pair on 127.0.0.1\n");
    return 1;
  }
  game->set_hostname("RU:VO demo", 7, 100);
  channel->set_reply([](std::string_view) { return std::optional<std::string>("\x01"); });

  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "demo server: cannot listen on 127.0.0.1\n");
    return 1;
  }
  // Bound and listening already: a client that comes before the accept loop waits in the queue.
  std::thread listener([&server] { server.listen_after_bind(); });
  try {
    write_ready(options.ready, static_cast<std::uint16_t>(port), game->port());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo server: %s\n", e.what());
    server.stop();
    listener.join();
    return 1;
  }
  std::printf(
      "demo server: https://127.0.0.1:%d, game query on udp 127.0.0.1:%u, browser channel on udp "
      "127.0.0.1:%u\n",
      port, game->port(), channel->port());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  server.stop();
  listener.join();
  return 0;
}
