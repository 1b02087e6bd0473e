/*
 * Cuts a crash log into entries and derives from each its address, kind, key and field lines.
 * `parse_log` starts an entry at each header line and appends the lines that follow; the other
 * functions work on finished entries or on plain text. `kind` reads the entry's text, and
 * `kind_rank`, `is_real_crash`, `entry_key` and `sort_pending` build on it, so a change to its
 * matching moves all of them. The byte cuts at the end assume UTF-8.
 */
#include "crash/log_reader.h"

#include <algorithm>
#include <array>
#include <utility>

#include "util/util.h"

namespace ruvo::crash {

namespace {

// "=== " is 4 bytes and the time stamp 19, together 23.
constexpr std::size_t HEADER_LENGTH = 23;
constexpr std::size_t FIELD_LINES = 12;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// UTF-8 continuation bytes have the form 10xxxxxx, so any other byte starts a character. The end
// of the text counts as a boundary, which is what stops the loop in `tail_bytes` at the latest.
bool is_boundary(std::string_view text, std::size_t pos) {
  return pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Lines at LF with every trailing CR removed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (end == std::string_view::npos) {
      // A text ending in LF has no further line.
      if (start < text.size()) lines.push_back(line);
      break;
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

bool starts_handled(std::string_view text) {
  std::size_t start = 0;
  for (;;) {
    if (text.substr(start).starts_with("handled:")) return true;
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// A decimal 0..2 written with ASCII digits, leading zeros and one leading '+' allowed.
std::optional<std::uint8_t> safe_level_value(std::string_view value) {
  // "+02" gives 2; "3", "+" and "" give none. Stripping zeros stops at the last digit, so "00" is
  // still 0.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || !std::all_of(value.begin(), value.end(), is_digit)) return std::nullopt;
  while (value.size() > 1 && value.front() == '0') value.remove_prefix(1);
  if (value.size() != 1 || value[0] > '2') return std::nullopt;
  return static_cast<std::uint8_t>(value[0] - '0');
}

std::string clean_comma_list(std::string_view value) {
  std::string out;
  util::SplitWalk walk(value, U',');
  while (const auto piece = util::next_piece(walk)) {
    const std::string_view trimmed = util::trim(*piece);
    if (trimmed.empty()) continue;
    if (!out.empty()) out += ',';
    out += trimmed;
  }
  return out;
}

struct KindInfo {
  std::string_view code;
  std::uint8_t rank;
};
// A lower rank is offered earlier by `sort_pending`. The codes must match the words `kind`
// returns, and "other" must stay last, because `kind_rank` falls back to the last element.
constexpr std::array<KindInfo, 9> KINDS{{{"fatal", 0},
                                         {"av", 1},
                                         {"cpp", 2},
                                         {"hang", 3},
                                         {"start", 4},
                                         {"avh", 5},
                                         {"stall", 6},
                                         {"exit", 7},
                                         {"other", 8}}};

}  // namespace

std::string_view trim_end(std::string_view text) {
  // util::trim works on both ends, so its result only shows where the text ends; leading white
  // space is kept by cutting the original at that point.
  const std::string_view trimmed = util::trim(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

bool is_header_line(std::string_view line) {
  if (line.size() < HEADER_LENGTH || !line.starts_with("=== ")) return false;
  static constexpr std::array<std::size_t, 14> digits{4, 5, 6, 7, 9, 10, 12, 13, 15, 16, 18, 19, 21, 22};
  for (const std::size_t pos : digits) {
    if (!is_digit(line[pos])) return false;
  }
  return line[8] == '-' && line[11] == '-' && line[14] == ' ' && line[17] == ':' && line[20] == ':';
}

// The open entry is the last one; lines before the first header belong to none.
std::vector<CrashEntry> parse_log(std::string_view text) {
  std::vector<CrashEntry> entries;
  for (const std::string_view line : split_lines(text)) {
    if (is_header_line(line)) {
      entries.push_back(CrashEntry{std::string(line.substr(4, 19)), entry_address(line), std::string(line)});
    } else if (!entries.empty()) {
      entries.back().text += '\n';
      entries.back().text += line;
    }
  }
  for (CrashEntry& entry : entries) entry.text = std::string(trim_end(entry.text));
  return entries;
}

// "x = C:\Game Files\a.dll+0x1F (y)" gives "a.dll+0x1F". With "+0x" the token runs from the start
// of the rest, so spaces in a path do not cut it; without it the first word is used. No " = "
// gives an empty address.
std::string entry_address(std::string_view header_line) {
  const std::size_t at = header_line.find(" = ");
  if (at == std::string_view::npos) return {};
  const std::string_view rest = header_line.substr(at + 3);
  std::string_view token;
  if (const std::size_t hex = rest.find("+0x"); hex != std::string_view::npos) {
    std::size_t end = hex + 3;
    while (end < rest.size() && is_hex(rest[end])) ++end;
    token = rest.substr(0, end);
  } else {
    // The first word separated by Unicode white space.
    const std::string_view left = util::trim(rest);
    std::size_t end = 0;
    while (end < left.size()) {
      const std::string_view next = left.substr(end);
      // Each remainder is tested in turn: if trimming moves its start, white space begins here and
      // the word is over.
      if (util::trim(next).data() != next.data() || is_ascii_space(next[0])) break;
      ++end;
    }
    token = left.substr(0, end);
  }
  if (const std::size_t slash = token.find_last_of("\\/"); slash != std::string_view::npos) {
    token.remove_prefix(slash + 1);
  }
  return std::string(util::trim(token));
}

std::string_view kind(const CrashEntry& entry) {
  const std::string_view line = first_line(entry.text);
  if (line.empty()) return "other";
  const std::string lower = util::ascii_lowercase(line);
  const auto has = [&](std::string_view needle) { return lower.find(needle) != std::string::npos; };
  // The first match wins, so the order matters: a line with both "fatal exception" and "access
  // violation at" is "fatal". Needles must be lower case because the line was lowered.
  if (has("fatal exception")) return "fatal";
  if (has("c++ exception")) return "cpp";
  // The first line decides that it is an access violation, but "handled:" is looked for at the
  // start of every line of the entry.
  if (has("access violation at")) return starts_handled(entry.text) ? "avh" : "av";
  if (has(" hang ")) return "hang";
  if (has(" stall ")) return "stall";
  if (has("process exit")) return "exit";
  if (has("startup")) return "start";
  return "other";
}

std::uint8_t kind_rank(const CrashEntry& entry) {
  const std::string_view code = kind(entry);
  for (const KindInfo& info : KINDS) {
    if (info.code == code) return info.rank;
  }
  return KINDS.back().rank;
}

bool is_real_crash(const CrashEntry& entry) {
  return !(kind(entry) == "exit" && first_line(entry.text).find("(code 0)") != std::string_view::npos);
}

std::string entry_key(const CrashEntry& entry) {
  std::string key = entry.ts;
  key += '|';
  key += kind(entry);
  key += '|';
  key += entry.address;
  return key;
}

CrashFields entry_fields(std::string_view entry_text) {
  CrashFields fields;
  const std::vector<std::string_view> lines = split_lines(entry_text);
  for (std::size_t i = 1; i < lines.size() && i <= FIELD_LINES; ++i) {
    const std::string_view line = util::trim(lines[i]);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = util::trim(line.substr(0, colon));
    const std::string_view value = util::trim(line.substr(colon + 1));
    if (key == "patchset") {
      if (value.size() <= 16 && std::all_of(value.begin(), value.end(), is_hex)) {
        fields.patchset = util::ascii_lowercase(value);
      }
    } else if (key == "patches_on") {
      const bool allowed = std::all_of(value.begin(), value.end(), [](char c) {
        return is_alnum(c) || c == ' ' || c == ',' || c == '.' || c == '_' || c == '-';
      });
      if (value.size() <= 2000 && allowed) fields.patches_on = clean_comma_list(value);
    } else if (key == "safe_level") {
      fields.safe_level = safe_level_value(value);
    } else if (key == "stage") {
      const bool allowed = std::all_of(value.begin(), value.end(), [](char c) {
        return is_alnum(c) || c == '.' || c == '_' || c == '-';
      });
      if (value.size() <= 64 && allowed) fields.stage = std::string(value);
    }
  }
  return fields;
}

std::vector<CrashEntry> entries_after(const std::vector<CrashEntry>& entries, std::string_view since) {
  std::vector<CrashEntry> out;
  for (const CrashEntry& entry : entries) {
    // Text order is time order here, since every part of the stamp has a fixed width, largest unit
    // first. An entry from the same second as `since` is left out.
    if (std::string_view(entry.ts) > since) out.push_back(entry);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const CrashEntry& a, const CrashEntry& b) { return a.ts < b.ts; });
  return out;
}

std::vector<CrashEntry> sort_pending(std::vector<CrashEntry> entries) {
  std::erase_if(entries, [](const CrashEntry& entry) { return !is_real_crash(entry); });
  std::stable_sort(entries.begin(), entries.end(), [](const CrashEntry& a, const CrashEntry& b) {
    const std::uint8_t ra = kind_rank(a);
    const std::uint8_t rb = kind_rank(b);
    if (ra != rb) return ra < rb;
    return a.ts > b.ts;
  });
  return entries;
}

std::string head_bytes(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  // "가나" is 6 bytes; with max 4 the cut falls inside the second character and moves back to 3,
  // leaving "가".
  std::size_t end = max;
  while (end > 0 && !is_boundary(text, end)) --end;
  return std::string(text.substr(0, end));
}

std::string tail_bytes(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  // "가나" with max 4 starts at 2, inside the first character, and moves on to 3, leaving "나". With
  // max 0 the result is empty.
  std::size_t start = text.size() - max;
  while (!is_boundary(text, start)) ++start;
  return std::string(text.substr(start));
}

std::string tail_lines(std::string_view text, std::size_t max_lines, std::size_t max_bytes) {
  if (max_lines == 0) return {};
  // The last max_lines pieces begin after the max_lines-th LF counted from the end.
  std::size_t start = 0;
  std::size_t found = 0;
  // For "a\nb\nc" and two lines, the second LF from the end is at 1, so the piece starts at 2 and
  // is "b\nc". With fewer LFs, `start` stays 0 and the whole text goes to the byte cut.
  for (std::size_t i = text.size(); i > 0; --i) {
    if (text[i - 1] == '\n' && ++found == max_lines) {
      start = i;
      break;
    }
  }
  return tail_bytes(text.substr(start), max_bytes);
}

}  // namespace ruvo::crash
