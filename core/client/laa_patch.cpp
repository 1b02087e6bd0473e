// The Large-Address-Aware flag of the 1.0 US gta_sa.exe: one bit of the PE header, set
// through a temporary copy after a one-time backup.
#include "client/laa_patch.h"
#include "os/fs.h"

namespace ruvo::client {

namespace {

constexpr std::uint64_t US_1_0_SIZE = 14'383'616;
constexpr std::uint16_t MACHINE_X86 = 0x14C;
constexpr unsigned char LARGE_ADDRESS_AWARE = 0x20;

constexpr std::string_view EXE = "gta_sa.exe";
constexpr std::string_view BACKUP = "gta_sa.exe.laa_backup";
constexpr std::string_view TEMP = "gta_sa.exe.ruvo-tmp";
constexpr std::string_view BACKUP_TEMP = "gta_sa.exe.laa_backup.ruvo-tmp";

std::uint32_t u32_le(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

std::uint16_t u16_le(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

LaaOutcome error(const os::IoError& e) { return {LaaOutcome::Error{e.code, e.text()}}; }
LaaOutcome error(std::string_view message) { return {LaaOutcome::Error{std::nullopt, std::string(message)}}; }

// Reads no more than a 1.0 US executable can hold; a larger file is not it.
os::IoResult<std::string> read_exe(const std::string& path) { return os::fs::read_limited(path, US_1_0_SIZE); }

bool too_large(const os::IoError& e) { return !e.code && e.kind == os::ErrorKind::InvalidData; }

}  // namespace

std::string_view LaaOutcome::name() const {
  switch (kind.index()) {
    case 0: return "patched";
    case 1: return "already";
    case 2: return "skipped_not_us";
    default: return "error";
  }
}

Pe32Header pe32_characteristics_offset(std::string_view bytes) {
  if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z') return {};
  const std::uint64_t pe = u32_le(bytes, 0x3C);
  if (pe + 24 > bytes.size()) return {};
  const auto at = static_cast<std::size_t>(pe);
  if (bytes.substr(at, 4) != std::string_view("PE\0\0", 4)) return {};
  return {u16_le(bytes, at + 4) == MACHINE_X86, pe + 22};
}

bool is_large_address_aware(const os::IoResult<std::string>& read) {
  if (!read) return false;
  const auto header = pe32_characteristics_offset(*read);
  if (!header.is_pe32_x86) return true;
  return (static_cast<unsigned char>((*read)[header.characteristics_offset]) & LARGE_ADDRESS_AWARE) != 0;
}

LaaOutcome patch_large_address_aware(std::string_view gta_folder) {
  const std::string exe = os::fs::join(gta_folder, EXE);
  if (auto meta = os::fs::metadata(exe); meta && meta->size != US_1_0_SIZE) return {LaaOutcome::SkippedNotUs{}};

  {
    auto first = read_exe(exe);
    if (!first) return too_large(first.error()) ? LaaOutcome{LaaOutcome::SkippedNotUs{}} : error(first.error());
    if (first->size() != US_1_0_SIZE || !pe32_characteristics_offset(*first).is_pe32_x86) {
      return {LaaOutcome::SkippedNotUs{}};
    }
  }

  // A fresh copy: the one that gets patched, checked again in case the file changed.
  auto content = read_exe(exe);
  if (!content && !too_large(content.error())) return error(content.error());
  if (!content || content->size() != US_1_0_SIZE) return error("gta_sa.exe is not the 1.0 US size; not touching it");
  const auto header = pe32_characteristics_offset(*content);
  if (!header.is_pe32_x86) return error("gta_sa.exe is not a 32-bit PE");
  char& flags = (*content)[header.characteristics_offset];
  if (static_cast<unsigned char>(flags) & LARGE_ADDRESS_AWARE) return {LaaOutcome::Already{}};

  // The first unpatched executable ever seen is kept. It is written through its own
  // temporary file, so a failed write never leaves a partial backup that would later
  // pass for a complete one.
  const std::string backup = os::fs::join(gta_folder, BACKUP);
  if (!os::fs::metadata(backup)) {
    if (auto written = os::fs::write_atomic(backup, os::fs::join(gta_folder, BACKUP_TEMP), *content); !written) {
      return error(written.error());
    }
  }

  flags = static_cast<char>(static_cast<unsigned char>(flags) | LARGE_ADDRESS_AWARE);
  if (auto written = os::fs::write_atomic(exe, os::fs::join(gta_folder, TEMP), *content); !written) {
    return error(written.error());
  }
  if (!is_large_address_aware(read_exe(exe))) return error("LAA header verification failed");
  return {LaaOutcome::Patched{}};
}

}  // namespace ruvo::client
