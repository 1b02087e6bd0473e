// The platform's SHA-256 (OpenSSL's EVP on POSIX, BCrypt on Windows), under the launcher's
// one hasher (core/hash). A context that cannot be had stops the program, as any failed
// allocation would.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace ruvo::os {

class Sha256Context {
 public:
  Sha256Context();
  ~Sha256Context();
  Sha256Context(const Sha256Context&) = delete;
  Sha256Context& operator=(const Sha256Context&) = delete;

  void update(const void* bytes, std::size_t size);
  // The digest of everything fed so far; the context then starts over empty.
  std::array<std::uint8_t, 32> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ruvo::os
