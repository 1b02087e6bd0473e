// Test parts of the command layer: a responder that records the one answer and lets the
// test wait for it, and an event sink that records events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/frame.h"

namespace ruvo::test {

struct Answer {
  bool ok = false;
  std::string text;  // the JSON text of a result, or the error text
  friend bool operator==(const Answer&, const Answer&) = default;
};
inline std::ostream& operator<<(std::ostream& out, const Answer& a) {
  return out << (a.ok ? "ok " : "err ") << a.text;
}
inline Answer ok(std::string json) { return {true, std::move(json)}; }
inline Answer err(std::string text) { return {false, std::move(text)}; }

class Recorder final : public commands::Responder {
 public:
  void resolve_json(std::string json) override { put({true, std::move(json)}); }
  void reject(std::string error) override { put({false, std::move(error)}); }

  // The answer; fails the test when none came within the limit.
  Answer wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock hold(mutex_);
    if (!changed_.wait_for(hold, limit, [&] { return !answers_.empty(); })) {
      ADD_FAILURE() << "no answer";
      return {false, "<no answer>"};
    }
    return answers_.front();
  }
  std::size_t count() {
    std::lock_guard hold(mutex_);
    return answers_.size();
  }

 private:
  void put(Answer answer) {
    std::lock_guard hold(mutex_);
    answers_.push_back(std::move(answer));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
};

class EventRecorder final : public events::EventSink {
 public:
  bool emit(std::string_view event, nlohmann::ordered_json payload) override {
    std::lock_guard hold(mutex_);
    events.emplace_back(std::string(event), payload.dump());
    return true;
  }
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events;
};

}  // namespace ruvo::test
