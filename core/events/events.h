// Named events from the back end to the page ("install://progress"...). The application's
// shell carries them out; tests record them.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace ruvo::events {

// Events are sent from one thread at a time per producer; an implementation that several
// producers share must be safe for concurrent calls.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Payload keys keep their insertion order on the wire. False when the event could not
  // be delivered (the window is gone); producers of progress events ignore that.
  virtual bool emit(std::string_view event, nlohmann::ordered_json payload) = 0;
};

}  // namespace ruvo::events
