/*
 * Judges the bytes received so far by their first line, ignoring whatever follows it.
 */
#include "main/raise_request.h"

namespace ruvo::main {

RaiseRequest read_raise_request(std::string_view received) {
  const std::size_t newline = received.find('\n');
  if (newline == std::string_view::npos) {
    // Exactly 256 bytes still wait; 257 are refused.
    return received.size() > MAX_RAISE_BYTES ? RaiseRequest::refused : RaiseRequest::incomplete;
  }
  return received.substr(0, newline) == "raise" ? RaiseRequest::raise : RaiseRequest::refused;
}

}  // namespace ruvo::main
