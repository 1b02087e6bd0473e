/*
 * Builds a manifest from the given files, signs it, and registers the files, manifest and
 * signature as replies on the test server.
 */
#include "support/client_release.h"

#include <nlohmann/json.hpp>

#include "hash/hash.h"

namespace ruvo::test {

std::string publish_client(HttpServer& server, const SigningKey& key, std::uint64_t version,
                           const std::vector<ClientFile>& files,
                           const std::vector<std::string>& remove) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const ClientFile& f : files) {
    entries.push_back({{"path", f.path},
                       {"size", f.bytes.size()},
                       {"sha256", hash::sha256_hex(f.bytes)},
                       {"kind", f.kind}});
    server.serve_file("/client/" + f.path, f.bytes);
  }
  // Serialized once, because the signature covers exact bytes: the served body, the signed text
  // and the returned string must be the same dump.
  const std::string body = nlohmann::ordered_json{
      {"version", version},
      {"created", "2026-12-01T00:00:00Z"},
      {"min_launcher", "0.0.1"},
      {"files", entries},
      {"remove", remove}}.dump();
  server.serve("/client/manifest.json", Reply{.body = body});
  server.serve("/client/manifest.json.sig", Reply{.body = key.sign(body)});
  return body;
}

}  // namespace ruvo::test
