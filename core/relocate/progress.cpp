// The move's progress as "relocate://progress" events, at most one per 150 ms plus the last.
#include "relocate/relocate.h"

namespace ruvo::commands {

namespace {
constexpr std::chrono::milliseconds THROTTLE{150};
}  // namespace

void emit_relocate_progress(RelocateProgress& state, std::uint64_t done, std::uint64_t total,
                            std::chrono::steady_clock::time_point now) {
  if (done < total && state.last_emit && now - *state.last_emit < THROTTLE) return;
  state.last_emit = now;
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["done"] = done;
  payload["total"] = total;
  (void)state.sink.emit("relocate://progress", std::move(payload));
}

}  // namespace ruvo::commands
