// Loading a system library into the launcher itself, from the system folder only
// (LoadLibraryExW with LOAD_LIBRARY_SEARCH_SYSTEM32), and finding its entry points as
// GetProcAddress does. On the stand-in the library's Windows name maps to
// a native library through the world's facts (see os/posix/README.md).
#pragma once

#include <optional>
#include <string_view>

namespace ruvo::os::library {

// An opaque handle of a loaded library; it stays loaded for the life of the process.
struct Library {
  void* handle = nullptr;
};

// None when the library cannot be loaded.
std::optional<Library> load(std::string_view name);
// None when the library has no such entry point.
void* entry_point(Library library, const char* name);

}  // namespace ruvo::os::library
