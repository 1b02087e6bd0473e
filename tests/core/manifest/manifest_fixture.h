// Manifests made in tests: JSON bodies built from entries, signed with run-time keys.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "support/signing.h"

namespace ruvo::test {

// A run of 'a' is itself lower-case hex of the right length, so this passes the digest rule, which
// looks at form only.
inline const std::string DIGEST_A(64, 'a');
inline const std::string DIGEST_B = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct ManifestSpec {
  std::uint64_t version = 7;
  std::string created = "2024-01-01T00:00:00Z";
  std::string min_launcher = "0.1.0";
  std::vector<std::pair<std::string, std::string>> files = {{"samp.dll", DIGEST_A},
                                                            {"ruvo/bin/a.dll", DIGEST_B}};
  std::vector<std::string> remove = {};
};

// Nothing is checked here: a bad path or digest goes into the body as given, so a test can sign it
// and see which rule refuses it.
inline std::string manifest_json(const ManifestSpec& spec) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& [path, digest] : spec.files) {
    files.push_back({{"path", path}, {"size", 3}, {"sha256", digest}, {"kind", "file"}});
  }
  // The remove list is written even when empty, as [], because verification refuses a body that
  // lacks the field. The ordered type keeps the fields in the order written here.
  nlohmann::ordered_json body = {{"version", spec.version},
                                 {"created", spec.created},
                                 {"min_launcher", spec.min_launcher},
                                 {"files", files},
                                 {"remove", spec.remove}};
  return body.dump();
}

inline manifest::PublicKey key_of(const SigningKey& key) { return key.public_key; }

}  // namespace ruvo::test
