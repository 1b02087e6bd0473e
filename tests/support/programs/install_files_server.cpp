// The file server of the Windows build's install and launch tests, which run under wine and
// reach this Linux program over 127.0.0.1: a signed client release on HTTPS with a certificate
// of the test CA, the same release behind a certificate nobody trusts, and a launch report
// sink.
//
//   install_files_server FOLDER [SAMP_DLL]
//
// SAMP_DLL, a library built for Windows, is published as samp.dll, so that a launch can load
// what it installed into the game; without it samp.dll is bytes like the others.
//
// Writes the published manifest to FOLDER/manifest.json, then prints one line once both
// servers listen:
//   port=PORT untrusted_port=PORT key=BASE64 ca=PEM
// Reports posted to /api/launch are written to FOLDER/reports/1.json, 2.json, ... in the order
// they arrive, each file whole once it appears. Serves until a request for /stop (answered
// after the listener is closed, so whoever got the answer finds the server gone) or until its
// input ends.
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "support/client_release.h"

namespace {

using ruvo::test::ClientFile;

// Bytes that differ from file to file and do not repeat within one.
std::string bytes_of(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// Code files, Korean names and folders, one file larger than many reads, an empty one, a file
// checked before every start and a resource; one path written with '\'.
std::vector<ClientFile> release(std::string samp_dll) {
  return {{"samp.dll", std::move(samp_dll)},
          {"dinput8.dll", bytes_of(40'000, 2)},
          {"RUVO/bin/한글 모듈.dll", bytes_of(70'000, 3)},
          {"RUVO/config/patches.json", R"({"hd_textures":false})"},
          {"models/player.img", bytes_of(3 * 1'048'576 + 12'345, 4)},
          {"데이터/맵 파일.dat", bytes_of(5'000, 5), "check"},
          {"RUVO\\res\\empty.txt", ""},
          {"readme.txt", "RU:VO\r\n", "res"}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: install_files_server FOLDER [SAMP_DLL]\n");
    return 2;
  }
  std::string samp_dll = bytes_of(150'000, 1);
  if (argc == 3) {
    std::ifstream in(argv[2], std::ios::binary);
    samp_dll.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.is_open() || samp_dll.empty()) {
      std::fprintf(stderr, "install_files_server: cannot read %s\n", argv[2]);
      return 2;
    }
  }
  int stop_pipe[2];
  if (::pipe(stop_pipe) != 0) return 1;
  const ruvo::test::SigningKey key = ruvo::test::make_signing_key();
  ruvo::test::HttpServer server;
  ruvo::test::HttpServer untrusted(ruvo::test::HttpServer::Tls::Untrusted);
  const std::string manifest = ruvo::test::publish_client(server, key, 12, release(samp_dll), {"old.asi"});
  ruvo::test::publish_client(untrusted, key, 12, release(samp_dll), {"old.asi"});
  const std::string reports = std::string(argv[1]) + "/reports";
  std::filesystem::create_directories(reports);
  std::mutex report_lock;
  int report_count = 0;
  server.on("/api/launch", [&](const ruvo::test::Logged& request) {
    std::lock_guard hold(report_lock);
    const std::string name = reports + "/" + std::to_string(++report_count) + ".json";
    std::ofstream(name + ".part", std::ios::binary) << request.body;
    std::filesystem::rename(name + ".part", name);
    return ruvo::test::Reply{};
  });
  server.on("/stop", [&](const ruvo::test::Logged&) {
    server.stop_listening();
    (void)!::write(stop_pipe[1], "x", 1);
    return ruvo::test::Reply{.body = "stopped"};
  });
  std::ofstream(std::string(argv[1]) + "/manifest.json", std::ios::binary) << manifest;
  std::printf("port=%u untrusted_port=%u key=%s ca=%s\n", server.port(), untrusted.port(),
              key.public_base64().c_str(), ruvo::test::test_certificates().ca_file.c_str());
  std::fflush(stdout);

  pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
  for (;;) {
    if (::poll(waits, 2, -1) < 0) continue;
    if (waits[1].revents != 0) break;
    char buffer[256];
    if (waits[0].revents != 0 && ::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
  }
  return 0;
}
