/*
 * Fills a system report from the game folder, the documents folder and the machine. The game facts
 * come first, read from the executable, d3d9.dll and the caller's reader functions; then the
 * environment snapshot adds its part to the same report. A game fact that cannot be read keeps its
 * initial value or gets a fallback instead of ending the probe.
 */
#include "client/probe_client.h"

#include "client/laa_patch.h"
#include "client/path_key.h"
#include "os/fs.h"
#include "os/session.h"
#include "util/util.h"

namespace ruvo::client {

namespace {

namespace fs = os::fs;

constexpr std::uint64_t US_10_SIZE = 14'383'616;
// 32 * 1024 * 1024 bytes, the most of an executable that is read into memory.
constexpr std::uint64_t MAX_READ = 33'554'432;
constexpr std::size_t MAX_FOREIGN = 20;
constexpr std::size_t MAX_NAME = 80;

std::vector<std::string> risk_classes(std::string_view path) {
  std::vector<std::string> out;
  for (const PathRiskClass risk : path_risk_classes(util::to_valid_utf8(path))) out.emplace_back(risk);
  return out;
}

void exe_facts(env::SystemReport& report, const std::string& exe) {
  const auto meta = fs::metadata(exe);
  if (!meta) return;
  report.exe_size = meta->size;
  if (meta->size > MAX_READ) {
    report.exe_kind = "other";
    return;
  }
  // The limit also holds when the file grew after its size was read.
  const auto bytes = fs::read_limited(exe, MAX_READ);
  if (!bytes) {
    // The size was known but the content was not readable, so the size alone decides and `laa`
    // keeps its initial value.
    report.exe_kind = meta->size == US_10_SIZE ? "1.0_us" : "other";
    return;
  }
  const Pe32Header pe = pe32_characteristics_offset(*bytes);
  report.exe_kind = bytes->size() == US_10_SIZE && pe.is_pe32_x86 ? "1.0_us" : "other";
  if (pe.is_pe32_x86) {
    // Bit 0x20 is the large-address-aware flag. It lies in the low byte of the little-endian
    // field: 0x012F has the low byte 0x2F, so the flag is set.
    report.laa = (static_cast<unsigned char>((*bytes)[pe.characteristics_offset]) & 0x20) != 0;
  }
}

// The last component of a relative path, either separator.
std::string_view last_component(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void probe_game_facts(env::SystemReport& report, std::optional<std::string_view> gta_dir,
                      std::optional<std::string_view> docs_dir, const GameReaders& readers) {
  if (gta_dir) {
    report.gta_path = risk_classes(*gta_dir);
    if (const auto meta = fs::metadata(*gta_dir)) report.gta_writable = !meta->readonly;
    exe_facts(report, fs::join(*gta_dir, "gta_sa.exe"));
    const std::string d3d9 = fs::join(*gta_dir, "d3d9.dll");
    if (fs::metadata(d3d9)) {
      // An empty std::function throws when called, so it is tested first; without the reader a
      // present file counts as "other".
      report.d3d9 = readers.is_dxvk_d3d9 && readers.is_dxvk_d3d9(d3d9) ? "dxvk" : "other";
    } else {
      report.d3d9 = "none";
    }
    if (readers.foreign_paths) {
      const auto paths = readers.foreign_paths(*gta_dir);
      // The limit applies to scanned paths, so with 25 paths of which the third gives no name, 19
      // names are reported.
      for (std::size_t i = 0; i < paths.size() && i < MAX_FOREIGN; ++i) {
        const std::string_view name = last_component(paths[i]);
        // A path without a last component counts against the limit but gives no name.
        if (name.empty()) continue;
        report.foreign.emplace_back(env::first_chars(util::to_valid_utf8(name), MAX_NAME));
      }
    }
  }
  if (docs_dir) report.docs_path = risk_classes(*docs_dir);
}

env::SystemReport probe_client(std::optional<std::string_view> gta_dir, std::optional<std::string_view> docs_dir,
                               const GameReaders& readers) {
  env::SystemReport report;
  probe_game_facts(report, gta_dir, docs_dir, readers);
  env::snapshot(report, gta_dir, readers.compat);
  return report;
}

std::optional<OsVersion> os_version() {
  const auto version = os::session::rtl_version();
  if (!version) return std::nullopt;
  return OsVersion{version->major, version->minor, version->build};
}

}  // namespace ruvo::client
