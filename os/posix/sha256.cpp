/*
 * Computes SHA-256 digests through OpenSSL's EVP interface. The constructor readies the context,
 * update feeds it, and finish reads the digest and re-initialises, so one object can hash message
 * after message. A failed OpenSSL call aborts the process, so callers have no error to check.
 */
#include "os/sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace ruvo::os {

namespace {

[[noreturn]] void out_of_memory() {
  std::fputs("sha256: out of memory\n", stderr);
  std::abort();
}

// Fetched once: the implicit fetch behind EVP_sha256() would repeat a provider look-up on
// every init.
const EVP_MD* sha256_md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) out_of_memory();
  return md;
}

void start(EVP_MD_CTX* ctx) {
  if (EVP_DigestInit_ex(ctx, sha256_md(), nullptr) != 1) out_of_memory();
}

}  // namespace

struct Sha256Context::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256Context::Sha256Context() : state_(std::make_unique<State>()) {
  if (state_->ctx == nullptr) out_of_memory();
  start(state_->ctx);
}

Sha256Context::~Sha256Context() = default;

void Sha256Context::update(const void* bytes, std::size_t size) {
  if (EVP_DigestUpdate(state_->ctx, bytes, size) != 1) out_of_memory();
}

std::array<std::uint8_t, 32> Sha256Context::finish() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->ctx, digest.data(), &length) != 1 || length != digest.size()) {
    out_of_memory();
  }
  // EVP takes no more data after a final until the context is initialised again, so the next
  // update depends on this.
  start(state_->ctx);
  return digest;
}

}  // namespace ruvo::os
