// The JSON tree that keeps number texts: whatever it reads, it writes as text that reads
// back to the same tree, in both forms.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "client/json_value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = ruvo::client::parse_json(text);
  if (!value) return 0;
  const std::string compact = ruvo::client::to_compact_json(*value);
  const std::string pretty = ruvo::client::to_pretty_json(*value);
  const auto from_compact = ruvo::client::parse_json(compact);
  const auto from_pretty = ruvo::client::parse_json(pretty);
  FUZZ_CHECK(from_compact && from_pretty);
  FUZZ_CHECK(ruvo::client::to_compact_json(*from_compact) == compact);
  FUZZ_CHECK(ruvo::client::to_compact_json(*from_pretty) == compact);
  (void)value->as_u64();
  return 0;
}
