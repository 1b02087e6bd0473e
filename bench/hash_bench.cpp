// Digests one file with hash::hash_file and prints the digest and the throughput.
// Usage: ruvo-hash-bench FILE
#include <chrono>
#include <cstdio>

#include "hash/hash.h"

// Times one hash_file call and stops the clock before looking at the result, so checks and
// printing don't count. Wrong usage exits with 2, a failed or missing file with 1.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ruvo-hash-bench FILE\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto digest = ruvo::hash::hash_file(argv[1]);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!digest) {
    std::fprintf(stderr, "ruvo-hash-bench: %s\n", digest.error().text().c_str());
    return 1;
  }
  // The call succeeded but holds no digest: the file is missing.
  if (!*digest) {
    std::fprintf(stderr, "ruvo-hash-bench: %s does not exist\n", argv[1]);
    return 1;
  }
  const double mib = static_cast<double>((*digest)->size) / (1024.0 * 1024.0);
  // 512 MiB in 0.25 s prints 2048 MiB/s.
  std::printf("%s %.3f s %.0f MiB/s\n", (*digest)->sha256.c_str(), took.count(),
              took.count() > 0 ? mib / took.count() : 0.0);
  return 0;
}
