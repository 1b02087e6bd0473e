/*
 * Makes Ed25519 key pairs and detached signatures through libsodium and encodes them as Base64,
 * passing through one shared initialisation check before the library is used.
 */
#include "support/signing.h"

#include <sodium.h>

#include <cstdlib>

namespace ruvo::test {

namespace {

// The static local runs sodium_init once, even when several threads arrive together. A result of 1
// means already initialised and passes; only a negative one aborts.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

}  // namespace

std::string base64(std::string_view bytes) {
  ensure_sodium();
  // The macro's length includes the terminating zero that sodium_bin2base64 writes, so 32 key
  // bytes need 45 characters here and leave 44 after the resize.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::string SigningKey::public_base64() const {
  return base64(std::string_view(reinterpret_cast<const char*>(public_key.data()), public_key.size()));
}

std::string SigningKey::sign_raw(std::string_view message) const {
  ensure_sodium();
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_key.data());
  return signature;
}

std::string SigningKey::sign(std::string_view message) const { return base64(sign_raw(message)) + "\n"; }

SigningKey make_signing_key() {
  ensure_sodium();
  SigningKey key;
  crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
  return key;
}

}  // namespace ruvo::test
