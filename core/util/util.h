// Small pure helpers on texts, bytes and paths shared by the modules. Texts are UTF-8.
// None keeps state or takes a lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::util {

// Appends two lower-case hexadecimal digits per byte, in order.
void hex_lower(std::span<const std::uint8_t> bytes, std::string& out);

// The UTF-16 code units of `text` (no terminating zero is added). Invalid UTF-8 sequences
// become U+FFFD.
std::u16string to_wide(std::string_view text);
void extend_utf16(std::string_view text, std::u16string& out);

// A walk over the UTF-16 little-endian bytes of a text: for every code unit its low byte,
// then its high byte.
struct Utf16leWalk {
  explicit Utf16leWalk(std::string_view text) : text(text) {}
  std::string_view text;
  std::size_t pos = 0;                 // next byte of `text` to decode
  std::array<std::uint8_t, 4> pending{};  // bytes of the current character not yet given
  std::uint8_t pending_len = 0;
  std::uint8_t pending_pos = 0;
};
std::optional<std::uint8_t> next_utf16le_byte(Utf16leWalk& walk);
std::string utf16le_bytes(std::string_view text);
// The manifest path key: every '/' turned into '\', then ASCII-lower-cased.
std::string manifest_path_key(std::string_view path);
// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string from_utf16(std::u16string_view units);

// A walk over the lines of a text: split after every line feed; the line feed and one
// carriage return directly before it are not part of the line; a final line feed gives
// no empty last line.
struct LineWalk {
  explicit LineWalk(std::string_view text) : text(text) {}
  std::string_view text;
  std::size_t pos = 0;
};
std::optional<std::string_view> next_line(LineWalk& walk);
std::vector<std::string> collect_lines(std::string_view text);

// A walk over the pieces of a text between separators (one character, matched by its
// full UTF-8 encoding); the piece after the last separator is included.
struct SplitWalk {
  SplitWalk(std::string_view text, char32_t separator);
  std::string_view text;
  std::string separator;
  std::size_t pos = 0;
  bool done = false;
};
std::optional<std::string_view> next_piece(SplitWalk& walk);

// Only 'A'..'Z' change; byte positions stay the same.
std::string ascii_lowercase(std::string_view text);

// Unicode White_Space removed at both ends. Invalid UTF-8 is never treated as white space.
std::string_view trim(std::string_view text);
// Whether the code point has Unicode's White_Space property.
bool is_white_space(char32_t c);
// The character at `pos`, advancing past it; none for an ill-formed sequence, which is
// stepped over by its maximal valid prefix (at least one byte), as ICU's U8_NEXT does.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);
// The byte length of the White_Space character `text` ends with; 0 when it ends with none.
std::size_t white_space_suffix(std::string_view text);

bool is_valid_utf8(std::string_view text);
// Invalid UTF-8 sequences replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// An environment variable that exists and is valid UTF-8 (an empty value counts); read as
// UTF-16 on Windows (os/env.h).
std::optional<std::string> env_var(const char* name);


}  // namespace ruvo::util

namespace ruvo::commands {

using util::hex_lower;

// (major, minor, patch); compares lexicographically. Missing or unreadable parts are 0.
using VersionTriple = std::array<std::uint64_t, 3>;
VersionTriple parse_version(std::string_view text);

}  // namespace ruvo::commands

namespace ruvo::util {

// Only 'a'..'z' change; byte positions stay the same.
std::string ascii_uppercase(std::string_view text);

}  // namespace ruvo::util

namespace ruvo::util {

// Full Unicode lower-casing (root locale; the platform's, os/text.h); invalid UTF-8 becomes
// U+FFFD.
std::string unicode_lowercase(std::string_view text);

// A text as the launcher's messages and log lines quote it: in double quotes, '"' and '\'
// escaped, line breaks, tabs and NUL as \n \r \t \0, other control characters (C0, DEL
// and C1) as \u{XX}; everything else as it is.
std::string debug_quoted(std::string_view text);

// Errors that name a value from outside show at most this many characters of it: enough to
// recognise a command name, a key or a short text, while a megabyte of text sent where a
// flag belongs does not come back as a megabyte of error.
inline constexpr std::size_t ECHO_CHARS = 64;
// `text` as such an error names it: its first ECHO_CHARS characters, "…" marking a cut.
std::string echo_text(std::string_view text);
// debug_quoted of the same first characters, "…" after the closing quote marking a cut.
std::string echo_quoted(std::string_view text);

}  // namespace ruvo::util
