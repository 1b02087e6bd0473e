// A loopback report service for launch reports: records every POST to /api/launch as it
// arrives, answers with a chosen status, and can hold answers until the test releases them
// (a slow service without a fixed delay).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "support/http_server.h"
#include "support/world_fixture.h"

namespace ruvo::test {

class ReportService {
 public:
  explicit ReportService(TempWorld& world) {
    trust_test_ca(world);
    world.set_env("RUVO_TEST_REPORT_BASE", server_.base_url());
    server_.on("/api/launch", [this](const Logged& request) {
      std::unique_lock hold(lock_);
      arrived_.push_back(request);
      changed_.notify_all();
      changed_.wait(hold, [this] { return !holding_ || closing_; });
      return Reply{.status = status_};
    });
  }
  ~ReportService() {
    {
      std::lock_guard hold(lock_);
      closing_ = true;
    }
    changed_.notify_all();
  }
  ReportService(const ReportService&) = delete;
  ReportService& operator=(const ReportService&) = delete;

  void answer(int status) {
    std::lock_guard hold(lock_);
    status_ = status;
  }
  // Answers wait from now on until release().
  void hold() {
    std::lock_guard hold(lock_);
    holding_ = true;
  }
  void release() {
    {
      std::lock_guard hold(lock_);
      holding_ = false;
    }
    changed_.notify_all();
  }

  // Waits until `count` requests have arrived (or the time-out) and gives all so far.
  std::vector<Logged> wait_for(std::size_t count,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock hold(lock_);
    changed_.wait_for(hold, timeout, [&] { return arrived_.size() >= count; });
    return arrived_;
  }
  std::vector<Logged> arrived() {
    std::lock_guard hold(lock_);
    return arrived_;
  }
  // The bodies so far, parsed.
  std::vector<nlohmann::json> bodies() {
    std::vector<nlohmann::json> out;
    for (const auto& r : arrived()) out.push_back(nlohmann::json::parse(r.body, nullptr, false));
    return out;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Logged> arrived_;
  int status_ = 204;
  bool holding_ = false;
  bool closing_ = false;
  HttpServer server_;  // last: its handler threads end before the members above go
};

}  // namespace ruvo::test
