#include "lookup_counter.h"

#ifndef _WIN32

#include <dlfcn.h>
#include <netdb.h>

#include <mutex>

namespace ruvo::test {

namespace {

struct Names {
  std::mutex mutex;
  std::vector<std::string> names;
};

Names& seen() {
  static auto* names = new Names;  // never destroyed: resolver threads may outlive main
  return *names;
}

}  // namespace

std::vector<std::string> looked_up_names() {
  std::lock_guard lock(seen().mutex);
  return seen().names;
}

}  // namespace ruvo::test

// Defined in the program, this one is found before the C library's by every caller, shared
// libraries included; it notes the name and hands the call on.
extern "C" int getaddrinfo(const char* __restrict node, const char* __restrict service,
                           const addrinfo* __restrict hints, addrinfo** __restrict found) noexcept {
  using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  {
    auto& names = ruvo::test::seen();
    std::lock_guard lock(names.mutex);
    names.names.emplace_back(node != nullptr ? node : "");
  }
  return real(node, service, hints, found);
}

#endif
