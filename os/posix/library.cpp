#include "os/library.h"

#include <dlfcn.h>

#include <string>

#include "os/posix/facts.h"

namespace ruvo::os::library {

namespace {

// The native library that stands in for a Windows one: the world's table, else the
// system's own Vulkan loader for the Vulkan runtime, else the name as given.
std::string native_name(std::string_view name) {
  const nlohmann::json facts = posix::read_facts();
  if (auto table = facts.find("libraries"); table != facts.end() && table->is_object()) {
    if (auto it = table->find(std::string(name)); it != table->end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  if (name == "vulkan-1.dll") return "libvulkan.so.1";
  return std::string(name);
}

}  // namespace

std::optional<Library> load(std::string_view name) {
  const std::string native = native_name(name);
  if (native.empty()) return std::nullopt;
  void* handle = ::dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::nullopt;
  return Library{handle};
}

void* entry_point(Library library, const char* name) {
  if (library.handle == nullptr) return nullptr;
  return ::dlsym(library.handle, name);
}

}  // namespace ruvo::os::library
