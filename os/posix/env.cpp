/*
 * Reads the POSIX process's environment and id, and expands %NAME% references the Windows way.
 * Expansion goes through the text once from left to right and looks up each name, first exactly as
 * written and then without regard to ASCII case. Values are copied out, but the reads take no
 * lock, so no other thread may change the environment meanwhile.
 */
#include "os/env.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

extern char** environ;

namespace ruvo::os::env {

std::optional<std::string> get(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> all() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Windows names its variables without regard to case; the stand-in's environment has the
// case the test gave, so the exact name comes first.
std::optional<std::string> variable(std::string_view name) {
  if (auto exact = get(std::string(name).c_str())) return exact;
  for (const std::string& entry : all()) {
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos && same_name(std::string_view(entry).substr(0, eq), name)) {
      // Split at the first '=', so a value may itself contain '='.
      return entry.substr(eq + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string expand(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('%', pos);
    // Without the test, open + 1 would wrap from npos to 0 and search the text from its start
    // again.
    const std::size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const auto value = name.empty() ? std::nullopt : variable(name);
    // An inserted value is not scanned again. With A not set, "%A%B%" stays whole: "%A%" is kept,
    // and its closing percent sign does not open "%B%".
    out += value ? std::string_view(*value) : text.substr(open, close - open + 1);
    pos = close + 1;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace ruvo::os::env
