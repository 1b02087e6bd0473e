// A signed client release on a loopback file server: every file under /client/, the
// manifest that lists them with their sizes and SHA-256 digests, and its signature.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/signing.h"

namespace ruvo::test {

struct ClientFile {
  std::string path;  // as the manifest lists it
  std::string bytes;
  std::string kind = "file";  // "file", "check" or "res"
};

// Serves the files (Range requests honoured), the manifest and its signature made with
// `key`; returns the manifest's bytes as served.
std::string publish_client(HttpServer& server, const SigningKey& key, std::uint64_t version,
                           const std::vector<ClientFile>& files,
                           const std::vector<std::string>& remove = {});

}  // namespace ruvo::test
