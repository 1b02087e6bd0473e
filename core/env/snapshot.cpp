/*
 * Fills the PC side of the system report by asking the session, environment variables, the
 * registry and child processes one after another. snapshot writes the answers straight into the
 * caller's report, and a failed query does not stop those after it. The two PowerShell queries and
 * the Vulkan probe run in turn and block the caller, for about 15 + 5 + 15 = 35 seconds at worst,
 * so this does not belong on a thread that must stay responsive.
 */
#include <fmt/format.h>

#include <algorithm>

#include "env/env.h"
#include "log/log.h"
#include "os/env.h"
#include "os/fs.h"
#include "os/registry.h"
#include "os/session.h"
#include "util/util.h"

namespace ruvo::env {

namespace {

constexpr std::size_t MAX_TEXT = 80;
constexpr std::size_t MONITOR_LIMIT = 4;
constexpr std::size_t MAX_GPUS = 4;
constexpr std::size_t MAX_COMPAT = 12;
constexpr std::size_t MAX_AV = 5;

// The '|' between name and driver is the separator parse_gpu_lines expects, so the two must change
// together.
constexpr std::string_view GPU_QUERY =
    "Get-CimInstance Win32_VideoController | ForEach-Object { $_.Name + '|' + $_.DriverVersion }";
// Expanding the property prints bare names, one per line, without a table header that would be
// taken for a product.
constexpr std::string_view AV_QUERY =
    "Get-CimInstance -Namespace root/SecurityCenter2 -ClassName AntivirusProduct | Select-Object -ExpandProperty "
    "displayName";
// The web view runtime's documented client id.
constexpr std::string_view WEBVIEW2_KEY =
    R"(SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5})";

// Widened to 64 bits so the product cannot overflow; fractions are dropped. 144 DPI gives 150.
std::uint32_t scale_of(std::uint32_t dpi) { return static_cast<std::uint32_t>(std::uint64_t{dpi} * 100 / 96); }

// Repairs the text before cutting it, so that first_chars counts over valid UTF-8 and the cut
// falls between characters.
std::string cut(std::string_view text) { return std::string(first_chars(util::to_valid_utf8(text), MAX_TEXT)); }

std::optional<std::string> os_arch() {
  // Windows sets this variable only for a 32-bit process on 64-bit Windows. Its absence therefore
  // means 32-bit Windows only while the launcher itself is a 32-bit program.
  const auto wow = util::env_var("PROCESSOR_ARCHITEW6432");
  if (!wow) return "x86";
  const std::string lower = util::ascii_lowercase(*wow);
  if (lower == "amd64") return "x64";
  return lower;
}

std::optional<bool> non_ascii(const char* variable) {
  // Any byte outside ASCII counts, also one that is not valid UTF-8.
  const std::optional<std::string> raw = os::env::get(variable);
  // A missing variable stays unknown and is not reported as false.
  if (!raw) return std::nullopt;
  return std::any_of(raw->begin(), raw->end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::vector<MonitorInfo> monitors() {
  std::vector<MonitorInfo> out;
  for (const auto& monitor : os::session::display_monitors()) {
    if (!monitor_proc(monitor, out)) break;
  }
  // Falls back to the screen metrics when the enumeration gave no usable monitor.
  if (out.empty()) {
    const auto screen = os::session::screen_metrics();
    // A DPI below 96 is raised to 96, so the scale here is at least 100, also when the DPI is
    // missing.
    const std::uint32_t scale = screen.logpixelsx ? scale_of(std::max<std::uint32_t>(*screen.logpixelsx, 96)) : 100;
    if (screen.cx > 0 && screen.cy > 0) {
      out.push_back({static_cast<std::uint32_t>(screen.cx), static_cast<std::uint32_t>(screen.cy), scale});
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> webview2_version() {
  using namespace os::registry;
  const std::pair<Hive, View> places[] = {
      {Hive::CurrentUser, View::Default}, {Hive::LocalMachine, View::Wow64_64}, {Hive::LocalMachine, View::Wow64_32}};
  for (const auto& [hive, view] : places) {
    const auto value = get_value(hive, view, WEBVIEW2_KEY, "pv");
    // A value of the wrong type, like an unclean version below, moves the search on to the next
    // place and does not end it.
    if (!value || (value->type != ValueType::Sz && value->type != ValueType::ExpandSz)) continue;
    if (auto clean = clean_version_text(value->text)) return clean;
  }
  return std::nullopt;
}

bool monitor_proc(const os::session::DisplayMonitor& monitor, std::vector<MonitorInfo>& monitors) {
  if (!monitor.rect || monitors.size() >= MONITOR_LIMIT) return true;
  const std::uint32_t dpi = monitor.dpi.value_or(96);
  const auto& r = *monitor.rect;
  // Widened before subtracting, since the edges are signed and may lie far apart. A monitor left
  // of the origin, from -1920 to 0, is 1920 wide.
  const std::int64_t width = std::int64_t{r.right} - r.left;
  const std::int64_t height = std::int64_t{r.bottom} - r.top;
  if (width <= 0 || height <= 0) return true;
  monitors.push_back({static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), scale_of(dpi)});
  return true;
}

void snapshot(SystemReport& report, std::optional<std::string_view> gta_dir, const CompatReader& compat) {
  if (auto version = os::session::rtl_version()) {
    report.os_build = fmt::format("{}.{}.{}", version->major, version->minor, version->build);
  } else {
    log::log(fmt::format("RtlGetVersion failed: {:#x}", version.error()));
  }
  report.acp = os::session::ansi_code_page();
  if (auto locale = os::session::user_default_locale_name(); locale && !locale->empty()) report.locale = cut(*locale);
  if (auto bytes = os::session::total_physical_memory()) report.ram_mb = *bytes >> 20;
  if (gta_dir) report.free_mb = free_space_mb(*gta_dir);
  report.os_arch = os_arch();
  if (auto cpu = util::env_var("PROCESSOR_IDENTIFIER")) report.cpu = cut(*cpu);
  report.user_non_ascii = non_ascii("USERNAME");
  if (auto token = os::session::own_token()) report.elevated = token->elevated;
  report.monitors = monitors();

  // Emptied first because extend_gpu_entries appends: a report that is filled again would
  // otherwise list its adapters twice, and a failed query leaves the list empty.
  report.gpus.clear();
  if (auto lines = run_powershell(GPU_QUERY)) extend_gpu_entries(std::move(*lines), MAX_GPUS, report.gpus);

  // Presence in the system library folder, as the game's own runtime check: loading the
  // library would run its code for a yes or no.
  report.directx_ok = os::fs::is_file(os::fs::join(os::session::system_library_folder(), "d3dx9_25.dll"));
  report.vulkan = probe_vulkan_child();

  report.compat.clear();
  if (gta_dir && compat) {
    // The loop keeps the reader's returned vector alive, so its entries can be shortened and moved
    // out in place.
    for (CompatEntry& entry : compat(os::fs::join(*gta_dir, "gta_sa.exe"))) {
      if (report.compat.size() >= MAX_COMPAT) break;
      // The reader's values come in at any length; the 80-character limit of the report is applied
      // here.
      entry.value = cut(entry.value);
      report.compat.push_back(std::move(entry));
    }
  }
  report.webview2 = webview2_version();

  report.av.clear();
  // A query that printed nothing knows no more than one that failed.
  if (auto lines = run_powershell(AV_QUERY); lines && !lines->empty()) {
    for (const std::string& line : *lines) {
      if (report.av.size() >= MAX_AV) break;
      report.av.push_back(cut(line));
    }
  } else {
    report.av = {"unknown"};
  }
}

}  // namespace ruvo::env
