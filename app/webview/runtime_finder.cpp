/*
 * Turns a registry entry into a checked web view runtime, or into a text that says why there is
 * none. The minimum version is parsed first, then the machine's entry and the user's go through
 * the same check one after the other. That check works from the registered folder to the version
 * in its name and then to the client library on disk, and stops at the first failure.
 */
#include "webview/runtime_finder.h"

#include <charconv>
#include <utility>

#include "os/fs.h"
#include "os/registry.h"

namespace ruvo::webview {

std::string_view arch_folder(Arch arch) {
  switch (arch) {
    case Arch::x86: return "x86";
    case Arch::x64: return "x64";
    case Arch::arm64: return "arm64";
  }
  return "x86";
}

Arch program_arch() {
#if defined(__aarch64__) || defined(_M_ARM64)
  return Arch::arm64;
#elif defined(__x86_64__) || defined(_M_X64)
  return Arch::x64;
#else
  return Arch::x86;
#endif
}

std::expected<std::array<std::uint32_t, 4>, std::string> parse_version(std::string_view text) {
  std::array<std::uint32_t, 4> parts{};
  std::size_t pos = 0;
  // For "120.0.2210.91" the first round reads 120 and leaves `pos` at 3; each later round must
  // find a dot there before its number. "1.2.3" fails in the fourth round, where no dot is left.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::unexpected("not a version: " + std::string(text));
      ++pos;
    }
    const char* first = text.data() + pos;
    const char* last = text.data() + text.size();
    if (first == last || *first < '0' || *first > '9')
      return std::unexpected("not a version: " + std::string(text));
    auto [end, ec] = std::from_chars(first, last, parts[i]);
    // A part that does not fit 32 bits is an error, not a wrapped number.
    if (ec != std::errc()) return std::unexpected("not a version: " + std::string(text));
    pos = static_cast<std::size_t>(end - text.data());
  }
  if (pos != text.size()) return std::unexpected("not a version: " + std::string(text));
  return parts;
}

namespace {

std::expected<Runtime, std::string> runtime_at(os::registry::Hive hive, os::registry::View view, Arch arch,
                                               const std::array<std::uint32_t, 4>& minimum,
                                               std::string_view minimum_text) {
  auto value = os::registry::get_value(hive, view, RUNTIME_KEY, RUNTIME_VALUE);
  if (!value) return std::unexpected(std::string("no runtime registered"));
  if (value->type != os::registry::ValueType::Sz && value->type != os::registry::ValueType::ExpandSz)
    return std::unexpected(std::string("the registered folder is not a text"));
  std::string folder = value->text;
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  if (folder.empty()) return std::unexpected(std::string("the registered folder is empty"));
  Runtime runtime;
  runtime.version = os::fs::file_name(folder);
  auto version = parse_version(runtime.version);
  if (!version) return std::unexpected(std::move(version.error()));
  if (*version < minimum)
    return std::unexpected(runtime.version + " is older than " + std::string(minimum_text));
  runtime.client_dll = os::fs::join(folder, {"EBWebView", arch_folder(arch), "EmbeddedBrowserWebView.dll"});
  if (!os::fs::is_file(runtime.client_dll)) return std::unexpected("no " + runtime.client_dll);
  runtime.folder = std::move(folder);
  runtime.per_user = hive == os::registry::Hive::CurrentUser;
  return runtime;
}

}  // namespace

std::expected<Runtime, std::string> find_runtime(Arch arch, std::string_view minimum) {
  auto floor = parse_version(minimum);
  if (!floor) return std::unexpected(std::move(floor.error()));
  using os::registry::Hive;
  using os::registry::View;
  // A usable machine install wins even when the user's is newer; the user's entry is then not
  // read.
  auto machine = runtime_at(Hive::LocalMachine, View::Wow64_32, arch, *floor, minimum);
  if (machine) return machine;
  auto user = runtime_at(Hive::CurrentUser, View::Default, arch, *floor, minimum);
  if (user) return user;
  return std::unexpected("web view runtime not usable: local machine: " + machine.error() +
                         "; current user: " + user.error());
}

}  // namespace ruvo::webview
