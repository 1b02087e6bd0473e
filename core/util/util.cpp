/*
 * Text helpers built largely on one UTF-8 decoder, which advances by at least one byte per call
 * and yields U+FFFD for ill-formed input, so loops over it end on any bytes. Conversions pass its
 * code points to append_utf8 or append_utf16, while validation and trimming inspect them and keep
 * the original bytes. The walks over lines, pieces and UTF-16 bytes hold their position in a
 * struct owned by the caller, who calls the matching next function until it returns nullopt.
 * Version parsing combines the piece walk with trim.
 */
#include "util/util.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "os/env.h"
#include "os/text.h"
#include "util/utf8.h"

namespace ruvo::util {

namespace detail {

// `pos` must be below the text's size, as the lead byte is read without a check. For E2 82 AC the
// value grows from 0x2 over 0x82 to 0x20AC.
char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t need = 0;
  char32_t c = 0;
  // These bounds apply to the first continuation byte only; later ones may be anything from 0x80
  // to 0xBF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // C0 and C1 could only start overlong forms, so they end in the last branch together with stray
  // continuation bytes and leads above F4.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;   // no overlong forms
    if (lead == 0xED) hi = 0x9F;   // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    c = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
  } else {
    ++pos;
    return REPLACEMENT;
  }
  ++pos;
  for (std::size_t k = 0; k < need; ++k) {
    if (pos >= text.size()) return REPLACEMENT;
    const unsigned char b = byte(pos);
    const unsigned char min = k == 0 ? lo : 0x80;
    const unsigned char max = k == 0 ? hi : 0xBF;
    // `pos` stays on the offending byte, which the next call decodes as a new lead: E2 41 gives
    // U+FFFD and then 'A'.
    if (b < min || b > max) return REPLACEMENT;
    c = (c << 6) | (b & 0x3F);
    ++pos;
  }
  return c;
}

// Does not check for surrogates or values above U+10FFFF; callers must pass a valid code point,
// which is why from_utf16 replaces lone surrogates first.
void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace detail

namespace {

void append_utf16(char32_t c, std::u16string& out) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // U+1F600 gives v = 0xF600 and so the pair D83D DE00.
    const char32_t v = c - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
  }
}

}  // namespace

void hex_lower(std::span<const std::uint8_t> bytes, std::string& out) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 0x0F]);
  }
}

std::u16string to_wide(std::string_view text) {
  std::u16string out;
  extend_utf16(text, out);
  return out;
}

void extend_utf16(std::string_view text, std::u16string& out) {
  // The byte count is an upper bound for the units: one to three bytes become one unit, and four
  // bytes become two.
  out.reserve(out.size() + text.size());
  std::size_t pos = 0;
  while (pos < text.size()) append_utf16(detail::decode_utf8(text, pos), out);
}

std::optional<std::uint8_t> next_utf16le_byte(Utf16leWalk& walk) {
  // Decodes the next character only when the buffered bytes are used up. One character fills two
  // or four bytes, low byte first, so `pending` needs room for four.
  if (walk.pending_pos == walk.pending_len) {
    if (walk.pos >= walk.text.size()) return std::nullopt;
    std::u16string units;
    append_utf16(detail::decode_utf8(walk.text, walk.pos), units);
    walk.pending_len = 0;
    walk.pending_pos = 0;
    for (const char16_t u : units) {
      walk.pending[walk.pending_len++] = static_cast<std::uint8_t>(u & 0xFF);
      walk.pending[walk.pending_len++] = static_cast<std::uint8_t>(u >> 8);
    }
  }
  return walk.pending[walk.pending_pos++];
}

std::string utf16le_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  Utf16leWalk walk(text);
  while (const auto b = next_utf16le_byte(walk)) out.push_back(static_cast<char>(*b));
  return out;
}

// A final line feed opens no further line: "a\r\n\nb\n" gives "a", "" and "b".
std::optional<std::string_view> next_line(LineWalk& walk) {
  if (walk.pos >= walk.text.size()) return std::nullopt;
  const std::size_t lf = walk.text.find('\n', walk.pos);
  // The unterminated last line is returned as it stands, including a carriage return at its end.
  if (lf == std::string_view::npos) {
    std::string_view rest = walk.text.substr(walk.pos);
    walk.pos = walk.text.size();
    return rest;
  }
  std::string_view line = walk.text.substr(walk.pos, lf - walk.pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  walk.pos = lf + 1;
  return line;
}

std::vector<std::string> collect_lines(std::string_view text) {
  std::vector<std::string> lines;
  LineWalk walk(text);
  while (const auto line = next_line(walk)) lines.emplace_back(*line);
  return lines;
}

SplitWalk::SplitWalk(std::string_view text, char32_t sep) : text(text) {
  detail::append_utf8(sep, separator);
}

// Unlike next_line, this yields an empty last piece: "1." gives "1" and "", and an empty text
// gives one empty piece. `done` is needed because the position alone cannot tell that pending
// piece from the end.
std::optional<std::string_view> next_piece(SplitWalk& walk) {
  if (walk.done) return std::nullopt;
  const std::size_t at = walk.text.find(walk.separator, walk.pos);
  if (at == std::string_view::npos) {
    walk.done = true;
    return walk.text.substr(walk.pos);
  }
  std::string_view piece = walk.text.substr(walk.pos, at - walk.pos);
  walk.pos = at + walk.separator.size();
  return piece;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Unicode's White_Space property (PropList.txt; unchanged since Unicode 6.3).
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Tells a real U+FFFD from a substituted one by the bytes consumed. `pos` has moved on even when
// nullopt is returned.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  const char32_t c = detail::decode_utf8(text, pos);
  if (c == detail::REPLACEMENT && text.substr(start, pos - start) != "\xEF\xBF\xBD") return std::nullopt;
  return c;
}

std::size_t white_space_suffix(std::string_view text) {
  // A White_Space character is at most three bytes; the last well-formed character is found
  // by trying each start.
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    std::size_t pos = text.size() - length;
    const std::optional<char32_t> c = next_code_point(text, pos);
    // The character must reach exactly to the end. For a final U+3000 (E3 80 80) lengths 1 and 2
    // start on continuation bytes and fail, and length 3 decodes whole. A final four-byte
    // character matches no start and gives 0.
    if (c && pos == text.size()) return is_white_space(*c) ? length : 0;
  }
  return 0;
}

std::string_view trim(std::string_view text) {
  std::size_t first = std::string_view::npos;
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = detail::decode_utf8(text, pos);
    // `end` moves past each character that is not white space, so inner spaces stay: " a b " gives
    // first = 1, end = 4 and "a b". Ill-formed bytes decode to U+FFFD and are therefore kept.
    if (!is_white_space(c)) {
      if (first == std::string_view::npos) first = start;
      end = pos;
    }
  }
  // The empty result still points at the end of the caller's text.
  if (first == std::string_view::npos) return text.substr(text.size());
  return text.substr(first, end - first);
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = detail::decode_utf8(text, pos);
    // A real U+FFFD in the text is valid; a substituted one is not.
    if (c == detail::REPLACEMENT && text.substr(start, pos - start) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  // Only a starting size: one bad byte becomes three bytes of U+FFFD, so the string may grow
  // further.
  out.reserve(text.size() + 8);
  std::size_t pos = 0;
  while (pos < text.size()) detail::append_utf8(detail::decode_utf8(text, pos), out);
  return out;
}

std::optional<std::string> env_var(const char* name) {
  std::optional<std::string> text = os::env::get(name);
  // A value that is not valid UTF-8 is reported like an unset variable.
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

// Meant for comparing, with only ASCII case and separators unified: "Mods/A.TXT" becomes
// "mods\a.txt". Components such as ".." are not resolved.
std::string manifest_path_key(std::string_view path) {
  std::string key = ascii_lowercase(path);
  std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

std::string from_utf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Reverses append_utf16: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra
      // step of `i` then skips the low half.
      detail::append_utf8(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00), out);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form.
      detail::append_utf8(detail::REPLACEMENT, out);
    } else {
      detail::append_utf8(u, out);
    }
  }
  return out;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      // `continue` moves on to the next byte of the loop, so the checks after the switch see only
      // bytes without a short escape.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out += '"';
  return out;
}

namespace {

// The first ECHO_CHARS characters; an ill-formed sequence counts as one.
std::string_view echo_prefix(std::string_view text) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < ECHO_CHARS && pos < text.size(); ++n) detail::decode_utf8(text, pos);
  return text.substr(0, pos);
}

constexpr std::string_view CUT_MARK = "\u2026";

}  // namespace

std::string echo_text(std::string_view text) {
  const std::string_view prefix = echo_prefix(text);
  std::string out(prefix);
  // The mark appears only when something was left out; a text of exactly ECHO_CHARS characters
  // gets none.
  if (prefix.size() < text.size()) out += CUT_MARK;
  return out;
}

std::string echo_quoted(std::string_view text) {
  const std::string_view prefix = echo_prefix(text);
  // The text is cut before it is escaped, so the limit counts source characters and no escape is
  // split. The mark goes after the closing quote, apart from the quoted text.
  std::string out = debug_quoted(prefix);
  if (prefix.size() < text.size()) out += CUT_MARK;
  return out;
}

}  // namespace ruvo::util

namespace ruvo::commands {

namespace {

// Anything but a plain number that fits 64 bits counts as 0: " +12 " gives 12, while "3-beta",
// "-1" and an overflowing run give 0.
std::uint64_t parse_version_part(std::string_view part) {
  part = util::trim(part);
  // from_chars accepts no plus sign, so a single one is removed first; a second one fails the
  // digit check.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return 0;
  for (const char c : part) {
    if (c < '0' || c > '9') return 0;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc{} || end != part.data() + part.size()) return 0;
  return value;
}

}  // namespace

// Missing parts stay 0 and a fourth part is ignored: "1.2" gives 1, 2, 0 and "1.x.3.4" gives 1, 0,
// 3.
VersionTriple parse_version(std::string_view text) {
  VersionTriple version{0, 0, 0};
  util::SplitWalk walk(text, U'.');
  for (std::uint64_t& slot : version) {
    const auto part = util::next_piece(walk);
    if (!part) break;
    slot = parse_version_part(*part);
  }
  return version;
}

}  // namespace ruvo::commands

namespace ruvo::util {

std::string unicode_lowercase(std::string_view text) { return os::text::lowercase(text); }

}  // namespace ruvo::util
