/*
 * Turns the raw error text of a command into the one sentence the player sees. user_message tries
 * its sources in a fixed order: the command's own Korean words, a signature failure, an HTTP
 * status, network words, a system code and last a general sentence. is_user_facing is the filter
 * behind the first step; own_words and without_technical_groups use it to keep as much of the
 * original wording as can be shown. Nothing is stored between calls.
 */
#include <optional>
#include <string>
#include <string_view>

#include "fault/fault.h"
#include "fault/text.h"
#include "util/util.h"

namespace ruvo::fault {

namespace {

constexpr std::string_view SIGNATURE_WORD = R"t(서명)t";
constexpr std::string_view SIGNATURE_FAILED = R"t(업데이트 서명 확인 실패. 파일이 중간에 바뀌었을 수 있습니다. 잠시 뒤 다시 시도하세요.)t";
constexpr std::string_view SAVE_FAILED = R"t(파일 저장 실패. 게임과 GTA 관련 프로그램을 끄고 다시 시도하세요. 계속되면 GTA 폴더를 C:\Games 로 옮기세요.)t";
// Used in place of kind_message for PathTooLong, whose template would show empty brackets here
// because no path is at hand.
constexpr std::string_view LONG_PATH = R"t(파일 경로가 너무 깁니다. GTA 폴더를 C:\Games\GTA San Andreas 처럼 짧은 경로로 옮긴 뒤 다시 시도하세요.)t";
constexpr std::string_view FALLBACK = R"t(작업을 끝내지 못했습니다. 다시 시도하세요. 계속되면 설정의 로그 보내기를 눌러 주세요.)t";

// Texts that only appear in program-made errors: URLs, scoped names, OS errors,
// format leftovers, raw Windows paths and the HTTP client's own names.
constexpr std::string_view TECHNICAL_MARKS[] = {
    "http", "://", "::", "os error", "{", "}", R"(\\?\)", "%localappdata%", "%appdata%",
    R"(users\)", "error sending"};

// Compared with a lower-cased word, so entries must be lower-case and start with the dot.
constexpr std::string_view HOST_SUFFIXES[] = {".vip", ".com", ".net", ".org", ".io",
                                              ".kr", ".gg", ".dev", ".app"};

// Product and system names written in mixed case that a player may see.
constexpr std::string_view MIXED_CASE_NAMES[] = {
    "VirtualStore", "OneDrive", "DirectX", "ReShade", "SilentPatch", "SmartScreen", "PowerShell",
    "WebView", "YouTube", "SoundCloud", "AppData", "ModLoader", "CLEO"};

// The only drive path a player is told about.
constexpr std::string_view ALLOWED_DRIVE_PATH = R"(C:\Games)";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
// Works on bytes. Those of a Hangul syllable are outside ASCII and therefore end a word, so a
// particle glued to a host name does not hide it.
bool is_word_char(char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_'; }
bool is_word_edge(char c) { return c == '-' || c == '.' || c == '_'; }

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool has_drive_path(std::string_view s) {
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    if (!is_alpha(s[i]) || s[i + 1] != ':' || (s[i + 2] != '\\' && s[i + 2] != '/')) continue;
    // A letter that follows another letter or digit is the end of a longer word, not a drive.
    if (i > 0 && is_alnum(s[i - 1])) continue;
    // The comparison keeps case: C:\Games\GTA passes, c:\games\GTA and D:\Data count as technical.
    if (s.substr(i, ALLOWED_DRIVE_PATH.size()) != ALLOWED_DRIVE_PATH) return true;
  }
  return false;
}

bool has_port_or_time(std::string_view s) {
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] != ':' || !is_digit(s[i + 1]) || !is_digit(s[i + 2])) continue;
    // "12:30" and a port after a host name are caught. A colon followed by a blank, or one right
    // after a Hangul syllable, is ordinary punctuation and passes.
    if (i == 0 || is_alnum(s[i - 1])) return true;
  }
  return false;
}

bool is_technical_word(std::string_view word) {
  std::size_t digit_parts = 0;
  std::size_t parts = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = word.find('.', start);
    const std::string_view part = word.substr(start, dot == std::string_view::npos ? dot : dot - start);
    ++parts;
    // An empty part, as between two dots, must not count as a number.
    bool all_digits = !part.empty();
    for (char c : part) all_digits = all_digits && is_digit(c);
    if (all_digits) ++digit_parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // An address or a version such as 10.0.19045.
  if (parts >= 3 && digit_parts >= 3) return true;

  const bool dotted = contains(word, ".");
  if (dotted) {
    const std::string lower = util::ascii_lowercase(word);
    for (std::string_view suffix : HOST_SUFFIXES) {
      if (lower.ends_with(suffix)) return true;
    }
  }

  // An identifier such as NotFound.
  for (std::size_t i = 0; i + 1 < word.size(); ++i) {
    if (word[i] >= 'a' && word[i] <= 'z' && word[i + 1] >= 'A' && word[i + 1] <= 'Z') {
      // A dotted word in mixed case is taken for a file name, which the player may see:
      // "vorbisFile.dll" passes, "NotFound" does not.
      if (dotted) return false;
      for (std::string_view name : MIXED_CASE_NAMES) {
        // Matching the start lets longer forms through, such as "SilentPatchSA".
        if (word.starts_with(name)) return false;
      }
      return true;
    }
  }
  return false;
}

bool has_technical_word(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (!is_word_char(s[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < s.size() && is_word_char(s[end])) ++end;
    // Edge characters are cut off next, so the full stop of a sentence does not make its last word
    // look dotted. The scan still resumes at the uncut end, which guarantees progress.
    std::string_view word = s.substr(i, end - i);
    while (!word.empty() && is_word_edge(word.front())) word.remove_prefix(1);
    while (!word.empty() && is_word_edge(word.back())) word.remove_suffix(1);
    if (!word.empty() && is_technical_word(word)) return true;
    i = end;
  }
  return false;
}

// Drops every parenthesised group that is not fit for the player, with the blanks before it.
std::string without_technical_groups(std::string_view t) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = t.find('(', pos);
    if (open == std::string_view::npos) break;
    std::size_t close = std::string_view::npos;
    std::size_t depth = 0;
    for (std::size_t j = open; j < t.size(); ++j) {
      if (t[j] == '(') {
        ++depth;
      } else if (t[j] == ')' && --depth == 0) {
        close = j;
        break;
      }
    }
    // An opening bracket that is never closed ends the search, and the text from pos on is copied
    // unchanged.
    if (close == std::string_view::npos) break;
    const std::string_view inner = t.substr(open + 1, close - open - 1);
    if (is_user_facing(inner)) {
      out += t.substr(pos, close + 1 - pos);
    } else {
      // "깁니다 (D:\Data\a.dll). GTA" becomes "깁니다. GTA": the group goes, and so does the blank that
      // would otherwise stand before the full stop.
      out += detail::trim_end(t.substr(pos, open - pos));
    }
    pos = close + 1;
  }
  out += t.substr(pos);
  return out;
}

// The command's own Korean words, when they can be shown.
std::optional<std::string> own_words(std::string_view t) {
  // Groups go first, so that a path in brackets does not condemn a sentence that is fine without
  // it.
  const std::string cleaned = without_technical_groups(t);
  const std::size_t colon = cleaned.find(": ");
  // A text that was nothing but a removed group must not become an empty message.
  if (!util::trim(cleaned).empty() && is_user_facing(cleaned)) {
    if (colon == std::string::npos) return cleaned;
    const std::string_view after = std::string_view(cleaned).substr(colon + 2);
    // The part after the colon must be Korean as well. In "저장 실패: access denied" it is not, so the
    // prefix step below returns "저장 실패.".
    if (detail::has_hangul(after) && is_user_facing(after)) return cleaned;
  }
  if (colon != std::string::npos) {
    std::string prefix(detail::trim_end(std::string_view(cleaned).substr(0, colon)));
    // Tried even when the whole text was refused, as the technical part often stands behind the
    // colon.
    if (detail::has_hangul(prefix) && is_user_facing(prefix)) {
      if (!prefix.ends_with('.')) prefix += '.';
      return prefix;
    }
  }
  return std::nullopt;
}

// "404", or "+04", at the start of the text after "http ".
std::optional<std::uint16_t> leading_status(std::string_view s) {
  // Reads exactly three characters, so the value stays below 1000 and cannot overflow. "404 not
  // found" gives 404, while "40" is too short.
  if (s.size() < 3) return std::nullopt;
  std::size_t first = 0;
  if (s[0] == '+') first = 1;
  std::uint16_t status = 0;
  for (std::size_t i = first; i < 3; ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    status = static_cast<std::uint16_t>(status * 10 + (s[i] - '0'));
  }
  return status;
}

}  // namespace

bool is_user_facing(std::string_view text) {
  // Marks and client names are matched in lower case, but the three checks at the end get the
  // original text, because the drive path and the mixed-case test depend on case. An empty text
  // passes.
  const std::string lower = util::ascii_lowercase(text);
  for (std::string_view mark : TECHNICAL_MARKS) {
    if (contains(lower, mark)) return false;
  }
  for (std::string_view name : HTTP_CLIENT_NAMES) {
    if (contains(lower, name)) return false;
  }
  return !has_drive_path(text) && !has_port_or_time(text) && !has_technical_word(text);
}

std::string user_message(std::string_view raw) {
  const std::string_view t = util::trim(raw);
  // Stays a bare word because it is a signal for the interface, not a sentence to show.
  if (t == "cancelled") return "cancelled";

  if (detail::has_hangul(t)) {
    // Comes before the keyword tests, so a showable Korean text is not replaced by a general
    // sentence merely because it mentions a signature or a connection.
    if (auto own = own_words(t)) return *std::move(own);
  }

  if (contains(util::ascii_lowercase(t), "signature") || contains(t, SIGNATURE_WORD)) {
    return std::string(SIGNATURE_FAILED);
  }

  const std::string lower = util::unicode_lowercase(t);
  constexpr std::string_view http_marker = "http ";
  if (const std::size_t at = lower.find(http_marker); at != std::string::npos) {
    std::string_view rest = std::string_view(lower).substr(at + http_marker.size());
    rest = rest.substr(0, rest.find(http_marker));
    // Without three readable characters of status the text is not given up; it goes on to the word
    // tests, where "http" matches.
    if (const auto status = leading_status(rest)) return kind_message(http(*status), "");
  }

  for (std::string_view word : {"http", "error sending", "dns", "timed out", "connect"}) {
    // The words only decide that this is a network error; classify_network_text then picks the
    // kind. No time-out flag is known here, so the text alone must show it.
    if (contains(lower, word)) return kind_message(classify_network_text(t, false), "");
  }

  // Reached once no network word matched. "Access is denied. (os error 5)" gives SAVE_FAILED; a
  // text without a system code yields Other and thus FALLBACK.
  switch (kind_from_os_error_text(t).tag) {
    case FaultTag::NoSpace: return kind_message(kind(FaultTag::NoSpace), "");
    case FaultTag::Access: return std::string(SAVE_FAILED);
    case FaultTag::PathTooLong: return std::string(LONG_PATH);
    default: return std::string(FALLBACK);
  }
}

}  // namespace ruvo::fault
