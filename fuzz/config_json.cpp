// config.json of the in-game client: any bytes read as its settings, and the full-screen
// switch set on an object keeps every other member.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "client/boot_state.h"
#include "client/json_value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = ruvo::client::parse_json(text);
  if (!config || !config->is_object()) return 0;
  (void)ruvo::client::fullscreen_of(*config);
  const auto members = config->members.size();
  for (const bool on : {true, false}) {
    ruvo::client::JsonValue changed = *config;
    changed.set("fullscreen", ruvo::client::JsonValue::from_bool(on));
    const auto written = ruvo::client::parse_json(ruvo::client::to_pretty_json(changed));
    FUZZ_CHECK(written && ruvo::client::fullscreen_of(*written) == on);
    FUZZ_CHECK(written->members.size() == members + (config->find("fullscreen") ? 0 : 1));
  }
  return 0;
}
