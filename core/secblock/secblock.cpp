/*
 * Searches the ends of log files for traces of a code-integrity block. detect_code_integrity_block
 * asks the refused-ASI log first and then the client logs; read_log_tail supplies repaired UTF-8
 * text with the write time, and that text goes to has_load_error_entry or, line by line, to
 * is_block_line. Numbers found on either path are judged by is_block_code. A log that cannot be
 * read counts as no evidence, so false means either no trace or nothing readable. The OneDrive and
 * clock helpers stand apart from this path.
 */
#include "secblock/secblock.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include "client/cef_cache.h"
#include "util/util.h"

namespace ruvo::secblock {

namespace fs = os::fs;

namespace {

constexpr std::array<std::uint64_t, 2> BLOCK_CODES = {1260, 4551};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_lower(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// A run of digits naming one of the block codes; a run that overflows 64 bits names none.
bool is_block_code(std::string_view digits) {
  // is_block_line passes an empty run wherever a separator starts the line or follows another
  // separator.
  if (digits.empty()) return false;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return false;
  // The value is compared, not the text: "01260" matches, while "12601" is a different number and
  // does not.
  return std::find(BLOCK_CODES.begin(), BLOCK_CODES.end(), n) != BLOCK_CODES.end();
}

// Expects text that is already lowercase, since both the prefix and the hex test ignore capitals.
// Nothing is required before the prefix, so "0xc0e90002" matches from its third character.
bool has_status_code(std::string_view lower) {
  // The search resumes one character after a failed hit, so in "c0e9zz c0e90002" the first hit
  // fails on 'z' and the second still counts.
  for (auto at = lower.find("c0e9"); at != std::string_view::npos; at = lower.find("c0e9", at + 1)) {
    const std::string_view rest = lower.substr(at + 4);
    if (rest.size() >= 4 && std::all_of(rest.begin(), rest.begin() + 4, is_hex_lower)) return true;
  }
  return false;
}

}  // namespace

bool detect_code_integrity_block(std::string_view gta_dir, std::optional<std::string_view> user_files_dir) {
  const std::string logs = fs::join(fs::join(gta_dir, "RUVO"), "logs");
  const auto refused = read_log_tail(fs::join(logs, "ruvo_asi_refused.log"));
  // A refused log without such an entry does not end the search, but its write time still limits
  // which client logs count below.
  if (refused && has_load_error_entry(refused->text)) return true;

  std::vector<std::string> further{fs::join(logs, "ruvo_crash.log")};
  if (user_files_dir) {
    if (auto debug_log = client::cef_debug_log_path(*user_files_dir)) further.push_back(std::move(*debug_log));
    further.push_back(fs::join(fs::join(fs::join(*user_files_dir, "RUVO"), "cef"), "client.log"));
  }
  for (const std::string& path : further) {
    const auto tail = read_log_tail(path);
    // A missing or unreadable client log is passed over so that the remaining ones are still
    // looked at.
    if (!tail) continue;
    // With a refused-ASI log, only what was written after it tells of a new block.
    if (refused && tail->last_write <= refused->last_write) continue;
    if (tail_has_block(tail->text, TAIL_LINES)) return true;
  }
  return false;
}

std::optional<LogTail> read_log_tail(std::string_view path) {
  const auto meta = fs::metadata(path);
  if (!meta) return std::nullopt;
  auto file = fs::File::open(path, fs::OpenMode::Read);
  if (!file) return std::nullopt;
  const auto size = file->size();
  if (!size) return std::nullopt;
  // A file of 300000 bytes is read from offset 37856. Smaller files start at 0, which also keeps
  // the unsigned subtraction from wrapping.
  const std::uint64_t start = *size > LOG_TAIL_BYTES ? *size - LOG_TAIL_BYTES : 0;
  if (!file->seek(start)) return std::nullopt;
  // Up to the size seen at the start: a log growing meanwhile does not stretch the read.
  std::string bytes(static_cast<std::size_t>(*size - start), '\0');
  std::size_t filled = 0;
  // One read may deliver fewer bytes than asked for, so reading goes on until the buffer is full.
  // A read of zero bytes means the file has become shorter, and the resize below drops the
  // unfilled rest.
  while (filled < bytes.size()) {
    const auto n = file->read(std::span<char>(bytes.data() + filled, bytes.size() - filled));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    filled += *n;
  }
  bytes.resize(filled);
  // The cut at `start` can fall inside a character; the conversion replaces the orphaned bytes
  // with U+FFFD. The first line may likewise be incomplete.
  return LogTail{util::to_valid_utf8(bytes), meta->last_write};
}

bool has_load_error_entry(std::string_view text) {
  constexpr std::string_view marker = "load-error-";
  util::LineWalk walk(text);
  while (const auto line = util::next_line(walk)) {
    const auto at = line->find(marker);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = line->substr(at + marker.size());
    // Length of the digit run right after the marker: "load-error-1260: x" gives 4 and so "1260",
    // while "load-error-x" gives 0 and an empty run that is refused.
    const auto digits = std::find_if_not(rest.begin(), rest.end(), is_digit) - rest.begin();
    if (is_block_code(rest.substr(0, static_cast<std::size_t>(digits)))) return true;
  }
  return false;
}

bool tail_has_block(std::string_view text, std::size_t lines) {
  const std::vector<std::string> all = util::collect_lines(text);
  // With 1000 lines and a limit of 300 the check starts at index 700; a shorter text is checked
  // from its first line.
  const std::size_t first = all.size() > lines ? all.size() - lines : 0;
  return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(first), all.end(),
                     [](const std::string& line) { return is_block_line(line); });
}

bool is_block_line(std::string_view line) {
  const std::string lower = util::ascii_lowercase(line);
  if (has_status_code(lower)) return true;
  // The Korean word survives the lowercasing because only the bytes A to Z are changed.
  if (lower.find("error") == std::string::npos && lower.find("오류") == std::string::npos) return false;
  // Cuts the line into whole digit runs, so "error 4551" matches but "error 14551" does not.
  std::size_t at = 0;
  while (at < lower.size()) {
    const std::size_t begin = at;
    while (at < lower.size() && is_digit(lower[at])) ++at;
    if (is_block_code(std::string_view(lower).substr(begin, at - begin))) return true;
    ++at;  // past the separator
  }
  return false;
}

bool is_onedrive_path(std::string_view path) {
  const std::string text = util::to_valid_utf8(path);
  std::size_t at = 0;
  // A trailing separator leaves `at` equal to the size, which gives one last empty piece; the step
  // past the end then stops the loop.
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find_first_of("\\/", at), text.size());
    const std::string piece = util::ascii_lowercase(std::string_view(text).substr(at, end - at));
    if (piece.starts_with("onedrive")) return true;
    at = end + 1;
  }
  return false;
}

std::uint64_t unix_time_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace ruvo::secblock
