// The hasher of the launcher: streaming SHA-256, file digests and the process-wide hash cache.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "os/io_error.h"
#include "os/sha256.h"

namespace ruvo::hash {

// Streaming SHA-256 (the platform's, os/sha256.h), the one hasher of the launcher. Not
// copyable; a hasher that cannot get memory stops the program, as any failed allocation would.
class Sha256 {
 public:
  Sha256() = default;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed so far; the hasher then starts over empty.
  std::array<std::uint8_t, 32> finish();
  // finish() as 64 lower-case hexadecimal characters.
  std::string finish_hex();

 private:
  os::Sha256Context context_;
};

// The result of digesting a present file.
struct FileDigest {
  std::uint64_t size = 0;  // bytes read and digested
  bool stable = false;     // size and last-write time held still while it was read
  std::uint64_t modified = 0;  // last-write time before reading (100 ns units)
  std::string sha256;          // lower-case hexadecimal
  friend bool operator==(const FileDigest&, const FileDigest&) = default;
};

// Reads the file once, a large one on a second thread ahead of the digest. None when the
// file does not exist.
os::IoResult<std::optional<FileDigest>> hash_file(std::string_view path);
// Bytes digested by hash_file on the calling thread since it started; never reset.
std::uint64_t hashed_bytes();
// Counts bytes digested on other threads on this thread's behalf (the pool of parallel.h).
void add_hashed_bytes(std::uint64_t bytes);
// (size, sha256), reading the file only when its size or last-write time differ from what
// this process last digested for the same path. None when the file does not exist.
os::IoResult<std::optional<std::pair<std::uint64_t, std::string>>> hash_file_cached(
    std::string_view path);

#ifdef RUVO_TEST_HOOKS
// Test builds only: called by hash_file after each chunk is digested, with the path and the
// bytes digested so far, so a test can change the file while it is being read. Empty: none.
void set_hash_chunk_hook(std::function<void(std::string_view path, std::uint64_t done)> hook);
#endif

// SHA-256 of `bytes` as 64 lower-case hexadecimal characters, in one call.
std::string sha256_hex(std::string_view bytes);
std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace ruvo::hash
