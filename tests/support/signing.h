// Ed25519 key pairs made at run time for signed-document tests (libsodium), and the
// Base64 texts the launcher reads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ruvo::test {

// Standard Base64 with padding.
std::string base64(std::string_view bytes);

struct SigningKey {
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};

  std::string public_base64() const;
  // The 64 raw signature bytes (R then S) over `message`.
  std::string sign_raw(std::string_view message) const;
  // sign_raw as Base64 followed by a line feed, as the file server publishes it.
  std::string sign(std::string_view message) const;
};

// A fresh key pair.
SigningKey make_signing_key();

}  // namespace ruvo::test
