// The game client's crash log: its entries, their kind, crash key and field lines, the
// order in which pending crashes are offered, and the byte cuts that never split a
// character. Pure text processing: nothing here reads a file or fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::crash {

struct CrashEntry {
  std::string ts;       // YYYY-MM-DD HH:MM:SS as written in the header line
  std::string address;  // entry_address of the header line; may be empty
  std::string text;     // header and body lines joined with LF, trailing white space removed
  friend bool operator==(const CrashEntry&, const CrashEntry&) = default;
};

struct CrashFields {
  std::string patchset;    // lower-cased hex, at most 16 digits
  std::string patches_on;  // cleaned comma list
  std::optional<std::uint8_t> safe_level;
  std::string stage;
  friend bool operator==(const CrashFields&, const CrashFields&) = default;
};

// Whether a line (without its line end) opens an entry: "=== YYYY-MM-DD HH:MM:SS", digits
// checked by position only.
bool is_header_line(std::string_view line);
std::vector<CrashEntry> parse_log(std::string_view text);
std::string entry_address(std::string_view header_line);
// "fatal", "av", "cpp", "hang", "start", "avh", "stall", "exit" or "other".
std::string_view kind(const CrashEntry& entry);
std::uint8_t kind_rank(const CrashEntry& entry);
// False only for a process exit with "(code 0)".
bool is_real_crash(const CrashEntry& entry);
// "{ts}|{kind}|{address}".
std::string entry_key(const CrashEntry& entry);
CrashFields entry_fields(std::string_view entry_text);
// Copies of the entries whose ts is later than `since`, oldest first (stable).
std::vector<CrashEntry> entries_after(const std::vector<CrashEntry>& entries, std::string_view since);
// Real crashes only, most severe kind first, newest first within a kind (stable).
std::vector<CrashEntry> sort_pending(std::vector<CrashEntry> entries);

// The longest prefix of at most `max` bytes that ends on a character boundary.
std::string head_bytes(std::string_view text, std::size_t max);
// The last `max` bytes, the start moved forward to a character boundary.
std::string tail_bytes(std::string_view text, std::size_t max);
// The last `max_lines` LF-separated pieces (a final LF yields an empty last piece), then
// tail_bytes of them.
std::string tail_lines(std::string_view text, std::size_t max_lines, std::size_t max_bytes);
// Unicode white space removed from the end.
std::string_view trim_end(std::string_view text);

}  // namespace ruvo::crash
