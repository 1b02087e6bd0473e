// The manifest's signature and the checks on its content.
#include <sodium.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "log/log.h"
#include "manifest/manifest.h"
#include "util/util.h"

namespace ruvo::manifest {

namespace {

// Being noreturn matters to decode_builtin_key, which uses the decoded bytes straight after its
// checks.
[[noreturn]] void build_defect(const char* text) {
  log::log(text);
  std::fprintf(stderr, "%s\n", text);
  std::abort();
}

// The static runs sodium_init once, even with several threads arriving together. It returns 0 on
// first success, 1 if already initialised and -1 on failure, hence the test for >= 0.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// 64 digits are the 32 bytes of a SHA-256. Upper-case digits are refused, so a digest has a single
// spelling.
bool is_lower_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

#ifdef RUVO_TEST_HOOKS
// Test builds: RUVO_TEST_MANIFEST_KEYS replaces the key table. A broken value is logged and
// the built-in keys stay, so a typo in a test fails its verification instead of passing.
std::optional<std::vector<PublicKey>> test_keys() {
  const auto value = util::env_var("RUVO_TEST_MANIFEST_KEYS");
  if (!value || value->empty()) return std::nullopt;
  std::vector<PublicKey> keys;
  util::SplitWalk walk(*value, U',');
  while (const auto piece = util::next_piece(walk)) {
    const auto bytes = decode_base64(util::trim(*piece));
    // One bad piece drops the whole list, including keys already decoded, and the caller falls
    // back to the built-in table.
    if (!bytes || bytes->size() != 32) {
      log::log("manifest: RUVO_TEST_MANIFEST_KEYS is not a list of Base64 keys; ignored");
      return std::nullopt;
    }
    PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    keys.push_back(key);
  }
  return keys;
}
#endif

}  // namespace

std::string debug_string(const ManifestError& error) {
  // Has one overload per alternative, so a new ManifestError type does not compile until it gets
  // its text here.
  struct Render {
    std::string operator()(const BadSignature&) const { return "BadSignature"; }
    std::string operator()(const BadJson& e) const { return "BadJson(" + util::debug_quoted(e.text) + ")"; }
    std::string operator()(const BadPath& e) const { return "BadPath(" + util::debug_quoted(e.text) + ")"; }
    std::string operator()(const Duplicate& e) const {
      return "Duplicate(" + util::debug_quoted(e.text) + ")";
    }
    std::string operator()(const Rollback& e) const {
      // Doubled braces print as single ones in fmt.
      return fmt::format("Rollback {{ have: {}, got: {} }}", e.have, e.got);
    }
    std::string operator()(const BadHash& e) const { return "BadHash(" + util::debug_quoted(e.text) + ")"; }
  };
  return std::visit(Render{}, error);
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Four characters carry at most three bytes. A 64-byte signature is 88 characters: 88 / 4 * 3 +
  // 3 = 69 bytes of room, cut to 64 by the resize below. The extra 3 also keeps the buffer
  // non-empty for an empty text.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // No ignored characters and no end pointer: the whole text must be canonical Base64.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

bool ed25519_verify(std::string_view message, std::span<const std::uint8_t> signature,
                    const PublicKey& key) {
  // The libsodium call takes no signature length and reads crypto_sign_BYTES from the pointer, so
  // a shorter span must be turned away first.
  if (!sodium_ready() || signature.size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(signature.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

PublicKey decode_builtin_key(std::string_view text) {
  // Trimmed first because decode_base64 refuses white space, such as a line end after the key
  // text.
  const auto bytes = decode_base64(util::trim(text));
  if (!bytes) build_defect("builtin key is base64");
  if (bytes->size() != 32) build_defect("builtin key is 32 bytes");
  PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

std::vector<PublicKey> builtin_keys() {
#ifdef RUVO_TEST_HOOKS
  // Test keys replace the built-in ones rather than join them.
  if (auto keys = test_keys()) return std::move(*keys);
#endif
  std::vector<PublicKey> keys;
  for (const std::string_view text : builtin_key_texts()) keys.push_back(decode_builtin_key(text));
  return keys;
}

std::expected<Manifest, ManifestError> verify_manifest(std::string_view bytes,
                                                       std::string_view signature,
                                                       std::span<const PublicKey> keys) {
  const auto decoded = decode_base64(util::trim(signature));
  if (!decoded || decoded->size() != crypto_sign_BYTES) return std::unexpected(BadSignature{});
  bool verified = false;
  // One matching key is enough, so a manifest may be signed with either built-in key. An empty key
  // list ends in BadSignature.
  for (const PublicKey& key : keys) {
    // A key that is not a curve point simply verifies nothing.
    if (ed25519_verify(bytes, *decoded, key)) {
      verified = true;
      break;
    }
  }
  if (!verified) return std::unexpected(BadSignature{});

  // Parsing waits for the signature, so the JSON reader sees only bytes that a key holder signed.
  auto manifest = manifest_from_json(bytes);
  if (!manifest) return std::unexpected(BadJson{std::move(manifest.error())});

  for (const Entry& entry : manifest->files) {
    // Only the verdict is used; the joined path is dropped and the entry keeps its path as listed,
    // so later users must convert it themselves.
    if (auto safe = client::safe_relative_path(entry.path); !safe) return std::unexpected(safe.error());
  }
  for (const std::string& path : manifest->remove) {
    if (auto safe = client::safe_relative_path(path); !safe) return std::unexpected(safe.error());
  }

  std::unordered_set<std::string> seen;
  for (const Entry& entry : manifest->files) {
    std::string key = entry.path;
    std::replace(key.begin(), key.end(), '/', '\\');
    // Windows treats both separators and letter cases alike, so two spellings could name one file.
    // "Data/A.dll" and "data\a.dll" both become "data\a.dll"; the second is reported, spelled as
    // listed. Paths in remove are not part of this test.
    if (!seen.insert(util::unicode_lowercase(key)).second) {
      return std::unexpected(Duplicate{entry.path});
    }
  }

  for (const Entry& entry : manifest->files) {
    if (!is_lower_hex_digest(entry.sha256)) return std::unexpected(BadHash{entry.path});
  }
  return std::move(*manifest);
}

}  // namespace ruvo::manifest
