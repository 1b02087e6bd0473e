// An event sink that keeps every event it is given, for tests of event producers.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "events/events.h"

namespace ruvo::test {

class RecordingSink : public events::EventSink {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json payload;
  };

  // `accept` false: every emission is reported as failed (a closed window).
  explicit RecordingSink(bool accept = true) : accept_(accept) {}

  bool emit(std::string_view event, nlohmann::ordered_json payload) override {
    std::lock_guard guard(lock_);
    events_.push_back(Event{std::string(event), std::move(payload)});
    return accept_;
  }

  std::vector<Event> events() const {
    std::lock_guard guard(lock_);
    return events_;
  }

 private:
  bool accept_;
  mutable std::mutex lock_;
  std::vector<Event> events_;
};

}  // namespace ruvo::test
