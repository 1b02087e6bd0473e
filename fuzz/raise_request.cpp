// What reaches the single-instance socket, fed in arbitrary pieces: the answer never
// changes once given, only "raise" raises, and no connection waits past the limit.
#include "main/raise_request.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ruvo::main::RaiseRequest;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string received;
  RaiseRequest settled = RaiseRequest::incomplete;
  std::size_t at = 0;
  while (at < size) {
    // Each piece's length comes from its first byte, like reads of any size.
    const std::size_t piece = 1 + static_cast<std::uint8_t>(bytes[at]) % 64;
    received.append(bytes.substr(at, piece));
    at += piece;
    const RaiseRequest now = ruvo::main::read_raise_request(received);
    if (settled != RaiseRequest::incomplete) FUZZ_CHECK(now == settled);
    settled = now;
  }
  if (settled == RaiseRequest::raise) FUZZ_CHECK(received.starts_with("raise\n"));
  if (settled == RaiseRequest::incomplete) {
    FUZZ_CHECK(received.find('\n') == std::string::npos &&
               received.size() <= ruvo::main::MAX_RAISE_BYTES);
  }
  return 0;
}
