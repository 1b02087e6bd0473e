// minisign signatures: "Ed" over the file itself (legacy) or "ED" over its BLAKE2b-512
// digest, then a second signature over the first one and the trusted comment.
#include <sodium.h>

#include <algorithm>
#include <vector>

#include "manifest/manifest.h"
#include "updater/updater.h"
#include "util/util.h"

namespace ruvo::updater {

namespace {

// Without a trailing space, while TRUSTED has one: verify cuts off TRUSTED's whole length, so what
// is left is exactly the comment text the second signature covers.
constexpr std::string_view UNTRUSTED = "untrusted comment:";
constexpr std::string_view TRUSTED = "trusted comment: ";

// The views point into `text`, whose buffer must outlive them. One '\r' is cut from each line, and
// empty lines at the end are dropped but inner ones count: "a\r\n\nb\n\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<PublicKey> decode_public_key(std::string_view base64_file) {
  const auto file = manifest::decode_base64(util::trim(base64_file));
  if (!file) return std::nullopt;
  const auto lines = lines_of(as_text(*file));
  if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED)) return std::nullopt;
  const auto key = manifest::decode_base64(lines[1]);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The key is marked "Ed" even when the
  // signatures made with it are prehashed "ED" ones.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') return std::nullopt;
  PublicKey out;
  std::copy_n(key->begin() + 2, 8, out.key_id.begin());
  std::copy_n(key->begin() + 10, 32, out.key.begin());
  return out;
}

std::string_view fault_text(SignatureFault fault) {
  switch (fault) {
    case SignatureFault::Malformed:
      return "malformed signature";
    case SignatureFault::Algorithm:
      return "unsupported signature algorithm";
    case SignatureFault::KeyId:
      return "signed with another key";
    case SignatureFault::Signature:
      return "the package does not match its signature";
    case SignatureFault::TrustedComment:
      return "the trusted comment does not match its signature";
  }
  // Reached only for a value outside the enumerators.
  return "malformed signature";
}

std::expected<void, SignatureFault> verify(std::string_view data, std::string_view signature_file,
                                           const PublicKey& key) {
  const auto lines = lines_of(signature_file);
  // The order is fixed: untrusted comment, signature, trusted comment, global signature. The
  // untrusted comment is covered by neither signature, so only its prefix is looked at.
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED) || !lines[2].starts_with(TRUSTED)) {
    return std::unexpected(SignatureFault::Malformed);
  }
  const auto signature = manifest::decode_base64(lines[1]);
  const auto global = manifest::decode_base64(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is the bare
  // 64.
  if (!signature || signature->size() != 74 || !global || global->size() != 64) {
    return std::unexpected(SignatureFault::Malformed);
  }
  const char a = static_cast<char>((*signature)[0]);
  const char b = static_cast<char>((*signature)[1]);
  const bool prehashed = a == 'E' && b == 'D';
  if (!prehashed && !(a == 'E' && b == 'd')) return std::unexpected(SignatureFault::Algorithm);
  // A matching id proves nothing yet; it lets a wrong key be told apart from altered data before
  // anything is hashed.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2)) {
    return std::unexpected(SignatureFault::KeyId);
  }
  const std::span<const std::uint8_t> detached(signature->data() + 10, 64);

  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  std::string_view message = data;
  if (prehashed) {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0) return std::unexpected(SignatureFault::Signature);
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    message = {reinterpret_cast<const char*>(digest.data()), digest.size()};
  }
  if (!manifest::ed25519_verify(message, detached, key.key))
    return std::unexpected(SignatureFault::Signature);

  // The second signature covers the 64 raw signature bytes followed by the comment text, which
  // ties the comment to this one signature: a comment taken from another signature file fails
  // here.
  std::string signed_comment(reinterpret_cast<const char*>(detached.data()), detached.size());
  signed_comment += lines[2].substr(TRUSTED.size());
  if (!manifest::ed25519_verify(signed_comment, *global, key.key)) {
    return std::unexpected(SignatureFault::TrustedComment);
  }
  return {};
}

}  // namespace ruvo::updater
