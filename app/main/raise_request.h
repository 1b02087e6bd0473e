// What a second start sends the first instance over the local socket: one line "raise".
#pragma once

#include <cstddef>
#include <string_view>

namespace ruvo::main {

enum class RaiseRequest : unsigned char {
  incomplete,  // no line yet: wait for more
  raise,       // the line is "raise": bring the window forward and answer "ok"
  refused,     // any other line, or too much without a line: close without an answer
};

// A connection that sent this much without a full line is dropped.
inline constexpr std::size_t MAX_RAISE_BYTES = 256;

// Reads what a connection has sent so far.
RaiseRequest read_raise_request(std::string_view received);

}  // namespace ruvo::main
