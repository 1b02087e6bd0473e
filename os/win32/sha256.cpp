/*
 * Computes SHA-256 incrementally through the Windows CNG library. One algorithm handle, opened on
 * first use, serves the whole process, while each context owns a hash handle of its own. update()
 * feeds bytes into that handle; finish() takes the digest out and leaves a fresh hash behind, so
 * the context can be used again. A failure to open, create, feed or finish a hash aborts the
 * process instead of reaching the caller.
 */
#include "os/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

namespace ruvo::os {

namespace {

[[noreturn]] void out_of_memory() {
  std::fputs("sha256: out of memory\n", stderr);
  std::abort();
}

// Opened once: the provider is the costly part and may be shared by every hash.
BCRYPT_ALG_HANDLE algorithm() {
  static BCRYPT_ALG_HANDLE handle = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) out_of_memory();
    return h;
  }();
  return handle;
}

BCRYPT_HASH_HANDLE start() {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (::BCryptCreateHash(algorithm(), &hash, nullptr, 0, nullptr, 0, 0) < 0) out_of_memory();
  return hash;
}

}  // namespace

struct Sha256Context::State {
  BCRYPT_HASH_HANDLE hash = start();
  ~State() { ::BCryptDestroyHash(hash); }
};

Sha256Context::Sha256Context() : state_(std::make_unique<State>()) {}

Sha256Context::~Sha256Context() = default;

void Sha256Context::update(const void* bytes, std::size_t size) {
  const auto* p = static_cast<const UCHAR*>(bytes);
  // BCryptHashData takes 32-bit lengths.
  while (size > 0) {
    // Pieces of at most 1 GiB: 2.5 GiB goes in as 1, 1 and 0.5.
    const ULONG chunk = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    if (::BCryptHashData(state_->hash, const_cast<PUCHAR>(p), chunk, 0) < 0) out_of_memory();
    p += chunk;
    size -= chunk;
  }
}

std::array<std::uint8_t, 32> Sha256Context::finish() {
  std::array<std::uint8_t, 32> digest{};
  if (::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0) < 0) out_of_memory();
  ::BCryptDestroyHash(state_->hash);
  // A finished CNG hash takes no more data, so the next message needs a new handle.
  state_->hash = start();
  return digest;
}

}  // namespace ruvo::os
