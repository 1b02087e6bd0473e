// System libraries of the launcher itself, from the system folder only, and GetProcAddress.
#include "os/library.h"

#include <windows.h>

#include "os/win32/wide.h"

namespace ruvo::os::library {

std::optional<Library> load(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // By bare name LoadLibraryW also searches the program's and the working folder, where
  // anyone may leave a library of that name to have its code run in the launcher.
  HMODULE module = ::LoadLibraryExW(win32::to_wide(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return std::nullopt;
  return Library{module};
}

void* entry_point(Library library, const char* name) {
  if (library.handle == nullptr) return nullptr;
  FARPROC proc = ::GetProcAddress(static_cast<HMODULE>(library.handle), name);
  return reinterpret_cast<void*>(proc);
}

}  // namespace ruvo::os::library
