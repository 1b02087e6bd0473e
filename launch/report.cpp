/*
 * Builds, shrinks and posts launch reports. send_report fits the report on the caller's thread and
 * hands the finished text to a detached thread, so the JSON object is not shared between threads.
 * The env part comes from the system probe and is the first thing given up when a report is too
 * large.
 */
#include "launch/report.h"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <system_error>
#include <thread>

#include "http/http.h"
#include "log/log.h"

namespace ruvo::launch {

namespace {

std::optional<std::string> serialise(const nlohmann::json& report) {
  try {
    return report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A report that could not be serialised counts as not fitting, so fit_report goes on to the next
// smaller form.
bool fits(const std::optional<std::string>& text) { return text && text->size() <= REPORT_LIMIT; }

nlohmann::json& env_object(nlohmann::json& report) {
  nlohmann::json& env = report["env"];
  if (!env.is_object()) env = nlohmann::json::object();
  return env;
}

}  // namespace

std::string new_attempt_id() {
  std::array<unsigned char, 16> bytes{};
  // The system's generator (getrandom, RtlGenRandom); it does not fail.
  randombytes_buf(bytes.data(), bytes.size());
  std::string id;
  id.reserve(32);
  // Two digits per byte with a leading zero, so 10 becomes "0a" and the length is always 32.
  for (const unsigned char b : bytes) id += fmt::format("{:02x}", b);
  return id;
}

std::optional<std::string> fit_report(nlohmann::json report) {
  if (!report.is_object()) report = nlohmann::json::object();
  auto text = serialise(report);
  if (fits(text)) return text;
  // Past this point env exists as an object even if the report had none or held another type
  // there.
  nlohmann::json& env = env_object(report);
  env["foreign"] = nlohmann::json::array();
  env["av"] = nlohmann::json::array();
  text = serialise(report);
  if (fits(text)) return text;
  report["env"] = nlohmann::json::object();
  text = serialise(report);
  if (fits(text)) return text;
  return std::nullopt;
}

void send_report(nlohmann::json report) {
  auto body = fit_report(std::move(report));
  if (!body) {
    log::log(TOO_LARGE_LINE);
    return;
  }
  try {
    // The body is moved into the thread, which may run after this call has returned.
    std::thread([body = std::move(*body)] { send_report_thread(body); }).detach();
  } catch (const std::system_error&) {
    log::log("launch report send failed: failed to spawn thread");
  }
}

void send_report_thread(const std::string& body) {
  auto sent = http::post_launch_report(body);
  if (!sent) log::log(fmt::format("launch report send failed: {}", sent.error().text()));
}

nlohmann::json probe_env(const commands::SystemReport& record) {
  nlohmann::json env = record.to_json_value();
  if (!env.is_object()) env = nlohmann::json::object();
  return env;
}

void report_base(nlohmann::json& report, commands::ProbeSlot& probe) {
  auto record = probe.get();
  if (!record || !record->os_build) return;
  nlohmann::json env = probe_env(*record);
  const auto old = report.find("env");
  if (old != report.end() && old->is_object()) {
    // These two are carried over from the old env because the fresh record would otherwise replace
    // or lose them. The new env is assigned last, since old points into the report.
    for (const char* key : {"laa_patch", "gta_writable"}) {
      if (const auto kept = old->find(key); kept != old->end()) env[key] = *kept;
    }
  }
  report["env"] = std::move(env);
}

}  // namespace ruvo::launch
