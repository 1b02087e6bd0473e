// Facts of the system report on the stand-in, read from the world's facts file; memory
// from Linux when the facts do not say.
#include <unistd.h>

#include <climits>
#include <limits>

#include "os/fs.h"
#include "os/posix/facts.h"
#include "os/session.h"

namespace ruvo::os::session {

namespace {

using nlohmann::json;

// Gives a value only for an unsigned number that fits T. With a 32-bit T, 4294967296 gives none
// instead of being cut to 0.
template <typename T>
std::optional<T> unsigned_member(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto f = object.find(key);
  if (f == object.end() || !f->is_number_unsigned()) return std::nullopt;
  const auto value = f->get<std::uint64_t>();
  if (value > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(value);
}

std::optional<std::int32_t> signed_member(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto f = object.find(key);
  if (f == object.end() || !f->is_number_integer()) return std::nullopt;
  // Read as 64 bits first so that the range check can see values outside 32 bits: 2147483648 gives
  // none.
  const auto value = f->get<std::int64_t>();
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// The world's monitors; without the fact, one 1920 x 1080 monitor at the system DPI.
json monitors_json(const json& facts) {
  auto f = facts.find("monitors");
  // An empty array is kept, so the facts can describe a world without monitors.
  if (f != facts.end() && f->is_array()) return *f;
  return json::array({json{{"rect", {0, 0, 1920, 1080}}, {"dpi", system_dpi()}}});
}

}  // namespace

std::expected<WindowsVersion, std::uint32_t> rtl_version() {
  const json facts = posix::read_facts();
  if (auto f = facts.find("windows_version"); f != facts.end()) {
    // A "status" in the version fact makes the call fail with that number. If the fact is not an
    // object, there is no status and windows_version() gives its defaults.
    if (auto status = unsigned_member<std::uint32_t>(*f, "status")) return std::unexpected(*status);
  }
  return windows_version();
}

std::optional<std::string> user_default_locale_name() {
  const json facts = posix::read_facts();
  auto f = facts.find("locale");
  if (f == facts.end()) return "ko-KR";
  // A missing fact means the default locale, but one that is empty or not a text means that there
  // is no name.
  if (!f->is_string() || f->get<std::string>().empty()) return std::nullopt;
  return f->get<std::string>();
}

std::uint32_t ansi_code_page() { return unsigned_member<std::uint32_t>(posix::read_facts(), "acp").value_or(949); }

std::optional<std::uint64_t> total_physical_memory() {
  const json facts = posix::read_facts();
  // Once the fact is there, Linux is not asked: a malformed value gives none.
  if (auto f = facts.find("total_memory"); f != facts.end()) return unsigned_member<std::uint64_t>(facts, "total_memory");
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long size = ::sysconf(_SC_PAGESIZE);
  // sysconf() returns -1 for what it cannot tell. Both factors are widened below so that the
  // product is computed in 64 bits.
  if (pages <= 0 || size <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

std::vector<DisplayMonitor> display_monitors() {
  std::vector<DisplayMonitor> out;
  for (const json& m : monitors_json(posix::read_facts())) {
    DisplayMonitor monitor;
    // The rectangle needs exactly four entries. A monitor without a usable one is still listed,
    // with no rectangle, so the count matches the facts.
    if (auto rect = m.find("rect"); m.is_object() && rect != m.end() && rect->is_array() && rect->size() == 4) {
      MonitorRect r;
      std::int32_t* fields[] = {&r.left, &r.top, &r.right, &r.bottom};
      bool ok = true;
      for (std::size_t i = 0; i < 4; ++i) {
        const json& v = (*rect)[i];
        if (!v.is_number_integer()) ok = false;
        else *fields[i] = static_cast<std::int32_t>(v.get<std::int64_t>());
      }
      // r may be partly filled when an entry is not a whole number, so it is copied only if all
      // four were.
      if (ok) monitor.rect = r;
    }
    monitor.dpi = unsigned_member<std::uint32_t>(m, "dpi");
    out.push_back(monitor);
  }
  return out;
}

ScreenMetrics screen_metrics() {
  const json facts = posix::read_facts();
  ScreenMetrics metrics{1920, 1080, system_dpi()};
  auto f = facts.find("screen");
  if (f == facts.end() || !f->is_object()) return metrics;
  // With a "screen" object the defaults above no longer apply: {"cx": 1280} gives a width of 1280,
  // a height of 0 and no DPI.
  metrics.cx = signed_member(*f, "cx").value_or(0);
  metrics.cy = signed_member(*f, "cy").value_or(0);
  metrics.logpixelsx = unsigned_member<std::uint32_t>(*f, "dpi");
  return metrics;
}

}  // namespace ruvo::os::session
