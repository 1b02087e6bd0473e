/*
 * Answers a web view's requests from a sorted, Brotli-compressed table held in memory. A request
 * goes through answer_request, which checks the origin and decodes the path, to serve, which tries
 * fallback paths until one is found and decompresses, then picks a content type and, for HTML,
 * extends the policy with script hashes. Failures travel as empty optionals until answer_request
 * turns them into a status without a body. No state is kept between calls; the table is only read,
 * and each answer owns its bytes.
 */
#include "assets/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace ruvo::assets {

namespace {

template <typename T>
const T* find_sorted(std::span<const T> items, std::string_view path) {
  // Binary search, so an unsorted table would hide entries. It yields the first item not less than
  // the path: asking for "/b" among "/a" and "/c" lands on "/c", which the equality test below
  // rejects.
  auto it = std::lower_bound(items.begin(), items.end(), path,
                             [](const T& item, std::string_view p) { return item.path < p; });
  if (it == items.end() || it->path != path) return nullptr;
  return &*it;
}

// One whole stream with nothing after it; anything else is a corrupt entry.
std::optional<std::vector<unsigned char>> decompress(std::span<const unsigned char> stored) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::vector<unsigned char> out;
  std::array<unsigned char, 64 * 1024> chunk;
  std::size_t avail_in = stored.size();
  const uint8_t* next_in = stored.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  try {
    // The whole input is offered at once, and each pass lends the decoder the same 64 KiB buffer,
    // so a 150 KiB file takes three passes: 64, 64 and 22. A truncated stream leaves the loop
    // asking for more input, which counts as failure below.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      std::size_t avail_out = chunk.size();
      uint8_t* next_out = chunk.data();
      result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.insert(out.end(), chunk.data(), next_out);
    }
  } catch (const std::bad_alloc&) {
    // Recorded as a result instead of returned, so that the decoder is still destroyed below.
    result = BROTLI_DECODER_RESULT_ERROR;
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

// The length is tested first, so bytes too short for the prefix are a plain mismatch and memcmp
// stays inside them.
bool starts_with(std::span<const unsigned char> bytes, std::string_view prefix, std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() && std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// An HTML document starts, after white space and a byte-order mark, with one of the
// markers a browser sniffs for.
bool looks_like_html(std::span<const unsigned char> bytes) {
  std::size_t i = 0;
  if (starts_with(bytes, "\xEF\xBB\xBF")) i = 3;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
  static constexpr std::array<std::string_view, 4> markers = {"<!doctype html", "<html", "<head", "<body"};
  for (std::string_view marker : markers) {
    // Cannot wrap below zero, because i stops at the size at the latest.
    if (bytes.size() - i < marker.size()) continue;
    bool same = true;
    // The markers are lower case, so folding the document's side alone makes "<HTML" match.
    for (std::size_t k = 0; k < marker.size() && same; ++k)
      same = lower(static_cast<char>(bytes[i + k])) == marker[k];
    if (same) return true;
  }
  return false;
}

std::string_view type_from_signature(std::span<const unsigned char> bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) return "image/png";
  // In a RIFF file bytes 4 to 7 hold a size that varies, so the format name is compared at offset
  // 8.
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return "image/webp";
  if (starts_with(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "image/gif";
  // The signature wins over the name: a ".woff2" file with this header gets this type, and
  // "font/woff2" is used only when the bytes tell nothing.
  if (starts_with(bytes, "wOF2") || starts_with(bytes, "wOFF")) return "application/font-woff";
  // The length is given because the literal begins with a zero byte; measured as a C string it
  // would be an empty prefix, which matches every file.
  if (starts_with(bytes, std::string_view("\x00\x01\x00\x00", 4))) return "application/font-sfnt";
  if (starts_with(bytes, "OTTO")) return "application/font-sfnt";
  if (looks_like_html(bytes)) return "text/html";
  return {};
}

std::string_view type_from_extension(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types = {{
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".html", "text/html"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".webmanifest", "application/manifest+json"},
  }};
  // Each key includes its dot, so "/a.mjs" does not match ".js" and the order of the rows is free.
  // Case counts: "/A.JS" finds nothing.
  for (const auto& [ext, type] : types)
    if (ends_with(path, ext)) return type;
  return {};
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

}  // namespace

const Entry* find(const AssetTable& table, std::string_view path) { return find_sorted(table.files, path); }

std::optional<std::vector<unsigned char>> get(const AssetTable& table, std::string_view path) {
  const Entry* entry = find(table, path);
  if (entry == nullptr) return std::nullopt;
  return decompress(entry->stored);
}

std::vector<std::string> csp_hashes(const AssetTable& table, std::string_view path) {
  std::vector<std::string> out(table.script_hashes.begin(), table.script_hashes.end());
  // A path without an inline entry is no error; it gets the global hashes alone.
  if (const InlineHashes* page = find_sorted(table.inline_hashes, path))
    out.insert(out.end(), page->hashes.begin(), page->hashes.end());
  return out;
}

std::string content_type(std::string_view path, std::span<const unsigned char> bytes) {
  std::string_view type = type_from_signature(bytes);
  if (type.empty()) type = type_from_extension(path);
  if (type.empty()) type = "application/octet-stream";
  return std::string(type);
}

std::string csp_with_script_sources(std::string_view policy, std::span<const std::string> sources) {
  std::string added;
  for (const std::string& source : sources) {
    added += ' ';
    added += source;
  }
  // Directives are separated by ';'; a directive's name is its first word.
  std::string out;
  bool found = false;
  std::size_t pos = 0;
  // The "<=" allows one last pass over an empty directive, for an empty policy or one that ends in
  // ';'.
  while (pos <= policy.size()) {
    std::size_t end = policy.find(';', pos);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(pos, end - pos);
    std::size_t lead = 0;
    while (lead < directive.size() && is_space(directive[lead])) ++lead;
    std::string_view body = directive.substr(lead);
    std::size_t name_end = 0;
    while (name_end < body.size() && !is_space(body[name_end])) ++name_end;
    std::string name;
    for (char c : body.substr(0, name_end)) name += lower(c);
    // The directive is copied as written, spaces and case included; the lower-case name serves
    // only for the comparison.
    out += directive;
    // Only the first script-src is extended, since browsers ignore later duplicates of a
    // directive.
    if (!found && name == "script-src") {
      while (!out.empty() && is_space(out.back())) out.pop_back();
      out += added;
      found = true;
    }
    if (end == policy.size()) break;
    out += ';';
    pos = end + 1;
  }
  // Trailing separators go first, to avoid an empty directive: "default-src 'self'; " with the
  // source "'self'" becomes "default-src 'self'; script-src 'self'". An empty policy becomes just
  // "script-src 'self'".
  if (!found) {
    while (!out.empty() && (is_space(out.back()) || out.back() == ';')) out.pop_back();
    if (!out.empty()) out += "; ";
    out += "script-src";
    out += added;
  }
  return out;
}

std::optional<Served> serve(const AssetTable& table, std::string_view path, std::string_view csp_policy,
                            const MissFn& on_miss) {
  std::string base(path);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // For "/docs/" the order is "/docs/", "/docs.html", "/docs/index.html", "/index.html". The base
  // "/" is dropped in the third, which would otherwise be "//index.html".
  const std::array<std::string, 4> candidates = {
      std::string(path), base + ".html", (base == "/" ? std::string() : base) + "/index.html", "/index.html"};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& candidate = candidates[i];
    std::optional<std::vector<unsigned char>> body = get(table, candidate);
    if (!body) {
      // An empty std::function throws when called, hence the test.
      if (on_miss) on_miss(candidate, i + 1 < candidates.size() ? std::string_view(candidates[i + 1]) : "");
      continue;
    }
    Served served;
    served.path = candidate;
    // Must come before the move below, as it reads the body. The type follows the path that
    // answered, not the one requested.
    served.content_type = content_type(candidate, *body);
    served.body = std::move(*body);
    if (ends_with(candidate, ".html")) {
      // A script-src directive overrides default-src for scripts, so without "'self'" here the
      // page's own script files could be blocked.
      std::vector<std::string> sources = {"'self'"};
      for (std::string& hash : csp_hashes(table, candidate)) sources.push_back(std::move(hash));
      served.csp = csp_with_script_sources(csp_policy, sources);
    }
    return served;
  }
  return std::nullopt;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two digits must follow, so "%" or "%4" at the end is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a '/'. The text is decoded once only: "%2525" becomes "%25".
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

Response refusal(int status, std::string_view reason) {
  Response response;
  response.status = status;
  response.reason = reason;
  return response;
}

}  // namespace

Response answer_request(const AssetTable& table, std::string_view origin, std::string_view url,
                        std::string_view csp_policy, const MissFn& on_miss) {
  // The origin must end where the URL's path, query or fragment begins: "ruvo://app.evil"
  // and "ruvo://app@evil" are other origins.
  if (origin.empty() || !url.starts_with(origin)) return refusal(403, "Forbidden");
  std::string_view rest = url.substr(origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#')
    return refusal(403, "Forbidden");
  // Cut before decoding, so that an escaped "%3F" stays a '?' within the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::optional<std::string> path = percent_decoded(rest);
  if (!path) return refusal(400, "Bad Request");
  // A URL of the bare origin, or the origin and a query, leaves an empty path, which is asked for
  // as "/".
  if (path->empty() || path->front() != '/') path->insert(path->begin(), '/');

  std::optional<Served> served = serve(table, *path, csp_policy, on_miss);
  if (!served) return refusal(404, "Not Found");
  Response response;
  response.reason = "OK";
  response.headers.emplace_back("Content-Type", std::move(served->content_type));
  if (served->csp) response.headers.emplace_back("Content-Security-Policy", std::move(*served->csp));
  response.body = std::move(served->body);
  return response;
}

std::string header_lines(const Response& response) {
  std::string out;
  for (const auto& [name, value] : response.headers) {
    // The separator precedes every header but the first, so the text has no trailing CR LF.
    if (!out.empty()) out += "\r\n";
    out += name;
    out += ": ";
    out += value;
  }
  return out;
}

}  // namespace ruvo::assets
