#include "log/log.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "config/config.h"
#include "crash/crash.h"
#include "os/fs.h"
#include "util/util.h"

namespace ruvo::log {

namespace {

// Rotated once it reaches 1 MiB.
constexpr std::uint64_t MAX_LOG_BYTES = 0xFFFFF;

// Serialises whole calls, rotation included, so lines of different threads never
// interleave. Function-local so that logging from static initialisers is safe.
std::mutex& log_lock() {
  static std::mutex lock;
  return lock;
}

std::string escape_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string utc_now_text() {
  using namespace std::chrono;
  const auto now = floor<milliseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
}

void rotate_if_full(const std::string& path) {
  const auto meta = os::fs::metadata(path);
  if (!meta || meta->size <= MAX_LOG_BYTES) return;
  const std::string older = path + ".1";
  (void)os::fs::remove_file(older);
  (void)os::fs::rename(path, older);
}

void write_line(std::string_view text) {
  const std::optional<std::string> path = config::log_path();
  if (!path) return;
  (void)os::fs::create_dir_all(os::fs::parent(*path));
  rotate_if_full(*path);

  const std::string profile = util::env_var("USERPROFILE").value_or("");
  const std::string user = util::env_var("USERNAME").value_or("");
  const std::string body = escape_line_breaks(crash::scrub(text, profile, user));
  const std::string line = fmt::format("{} {}\n", utc_now_text(), body);
  (void)os::fs::append(*path, line);
}

}  // namespace

void log(std::string_view text) noexcept {
  try {
    std::unique_lock<std::mutex> guard(log_lock());
    try {
      write_line(text);
    } catch (...) {
      // The line is lost; the lock is released by the guard.
    }
  } catch (...) {
    // The lock could not be taken: the line is dropped.
  }
}

}  // namespace ruvo::log
