/*
 * Replaces a player's profile folder and user name in a text with placeholders, then cuts the
 * remaining absolute Windows paths to "<path>". The user pass has to come first:
 * "C:\Users\bob\x.log" becomes "%USERPROFILE%\x.log", which no longer looks like an absolute path,
 * so its readable tail survives the path pass.
 */
#include <cstddef>

#include "crash/crash.h"

namespace ruvo::crash {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool path_starts_at(std::string_view s, std::size_t p) {
  // Demands three bytes, so path_end may begin at p + 3 without passing the end of the text.
  if (p + 2 >= s.size()) return false;
  if (is_ascii_letter(s[p]) && s[p + 1] == ':' && (s[p + 2] == '\\' || s[p + 2] == '/')) {
    return true;
  }
  return s[p] == '\\' && s[p + 1] == '\\';
}

// The first terminator from p + 3 on; the opening bytes are never examined.
std::size_t path_end(std::string_view s, std::size_t p) {
  for (std::size_t i = p + 3; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\n' || c == '\r' || c == '"' || c == '\'') return i;
    const char next = i + 1 < s.size() ? s[i + 1] : '\0';
    // A blank alone does not end a path, since folder names contain blanks: "C:\Program
    // Files\a.dll (x)" is cut just before " (x)".
    if (c == ' ' && (next == '(' || next == ',' || next == ';')) return i;
    // "C:\a.log: denied" keeps ": denied", while the line number in "C:\a.cpp:12" goes with the
    // path.
    if (c == ':' && next == ' ') return i;
  }
  return s.size();
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so a two-byte letter counts
// once.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

std::string replace_ci(std::string_view text, std::string_view needle,
                       std::string_view replacement) {
  // An empty needle would be found again at the same offset without end.
  if (needle.empty()) return std::string(text);
  // Offsets found in the folded copy are used to slice the original, which works because ASCII
  // folding keeps the byte length.
  const std::string folded_text = util::ascii_lowercase(text);
  const std::string folded_needle = util::ascii_lowercase(needle);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = folded_text.find(folded_needle); at != std::string::npos;
       at = folded_text.find(folded_needle, from)) {
    out.append(text.substr(from, at - from));
    out.append(replacement);
    from = at + needle.size();
  }
  out.append(text.substr(from));
  return out;
}

std::string scrub_user(std::string_view text, std::string_view profile, std::string_view user) {
  std::string s(text);
  // Without its trailing separators the profile also matches where the text ends right after the
  // folder.
  while (!profile.empty() && (profile.back() == '\\' || profile.back() == '/')) {
    profile.remove_suffix(1);
  }
  if (!profile.empty()) {
    std::string doubled;
    std::string slashed;
    for (const char c : profile) {
      if (c == '\\') {
        doubled += "\\\\";
        slashed += '/';
      } else {
        doubled += c;
        slashed += c;
      }
    }
    s = replace_ci(s, doubled, "%USERPROFILE%");
    s = replace_ci(s, profile, "%USERPROFILE%");
    s = replace_ci(s, slashed, "%USERPROFILE%");
  }
  // Runs after the profile passes, because replacing a name inside the profile path first would
  // stop that path from matching. One-character names are left alone, as they would hit ordinary
  // words.
  if (char_count(user) >= 2) s = replace_ci(s, user, "<user>");
  return s;
}

std::string scrub(std::string_view text, std::string_view profile, std::string_view user) {
  const std::string s = scrub_user(text, profile, user);
  std::string out;
  out.reserve(s.size());
  std::size_t copied = 0;
  std::size_t p = 0;
  while (p < s.size()) {
    if (!path_starts_at(s, p)) {
      ++p;
      continue;
    }
    const std::size_t e = path_end(s, p);
    out.append(s, copied, p - copied);
    out += "<path>";
    // path_end returns at least p + 3, so the scan moves forward on each match.
    copied = e;
    p = e;
  }
  out.append(s, copied, std::string::npos);
  return out;
}

}  // namespace ruvo::crash
