// The in-game client's boot state: the summary, the safe level and the reset rewrite, whose
// result must read back with the counters cleared.
#include "client/boot_state.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "client/json_value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto summary = ruvo::client::parse_boot_state(text);
  FUZZ_CHECK(summary.safe_level <= 2);
  FUZZ_CHECK(ruvo::client::read_safe_level(text) <= 2);
  if (auto updated = ruvo::client::update_boot_state(text)) {
    const auto again = ruvo::client::parse_json(*updated);
    FUZZ_CHECK(again && again->is_object());
    const auto reset = ruvo::client::parse_boot_state(*updated);
    FUZZ_CHECK(reset.safe_level == 0 && reset.early_crashes == 0);
    FUZZ_CHECK(reset.stage == summary.stage);
  }
  return 0;
}
