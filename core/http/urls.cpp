/*
 * Builds the URLs of client files. client_url joins the base, "/client/" and the escaped path; a
 * query is kept if query_allowed accepts it, and otherwise its '?' is escaped as part of the file
 * name.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "http/http.h"

namespace ruvo::http {

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "v=" with 1 to 64 hexadecimal digits, or "t=" with 1 to 64 decimal digits.
bool query_allowed(std::string_view query) {
  // 66 is the name, the '=' and 64 digits. The size test comes first so that query[1] exists.
  if (query.size() < 3 || query.size() > 66 || query[1] != '=') return false;
  const std::string_view value = query.substr(2);
  if (query[0] == 'v') return std::all_of(value.begin(), value.end(), is_hex);
  if (query[0] == 't') return std::all_of(value.begin(), value.end(), is_digit);
  return false;
}

}  // namespace

std::string encode_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    // The input is a plain name, so "a%20b" becomes "a%2520b". Blanks and bytes outside ASCII pass
    // through; wire_url encodes those when a request is sent.
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '#':
        out += "%23";
        break;
      case '?':
        out += "%3F";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string client_url(const FilesClient& client, std::string_view path_and_query) {
  std::string_view path = path_and_query;
  std::string_view query;
  if (const auto mark = path_and_query.find('?'); mark != std::string_view::npos) {
    const std::string_view after = path_and_query.substr(mark + 1);
    // "a.png?v=1f" is split here, while "a?b.png" stays whole and becomes "a%3Fb.png".
    if (query_allowed(after)) {
      path = path_and_query.substr(0, mark);
      query = after;
    }
  }
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url = fmt::format("{}/client/{}", client.base, encode_path(path));
  if (!query.empty()) url = fmt::format("{}?{}", url, query);
  return url;
}

std::string add_cache_buster(std::string_view url) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // The '?' is added unconditionally, so url must not have a query yet.
  return fmt::format("{}?t={}", url, seconds < 0 ? 0 : seconds);
}

}  // namespace ruvo::http
