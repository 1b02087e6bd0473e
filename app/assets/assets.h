// The page compiled into the program: every file of the page build, Brotli-compressed,
// with the CSP script hashes worked out when the program was built. Nothing of the page is
// read from disk at run time.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvo::assets {

struct Entry {
  std::string_view path;                  // "/index.html", "/assets/index-Bzv2hcZj.js"
  std::span<const unsigned char> stored;  // one complete Brotli stream of the file
};

struct InlineHashes {
  std::string_view path;                       // an HTML file of the table
  std::span<const std::string_view> hashes;    // "'sha256-...'" of each inline script
};

// Fixed when the program is built. `files` and `inline_hashes` are sorted by path
// (byte order), which the lookups rely on.
struct AssetTable {
  std::span<const Entry> files;
  std::span<const std::string_view> script_hashes;  // one per script file, for every page
  std::span<const InlineHashes> inline_hashes;
};

// The table of the page that this program shows (generated at build time).
const AssetTable& embedded();

// The file's decompressed bytes. Only a byte-for-byte equal path finds a file; a stored
// stream that does not decompress counts as not found. Decompresses anew on every call.
std::optional<std::vector<unsigned char>> get(const AssetTable& table, std::string_view path);

// The stored entry of a path, by the same exact comparison as get().
const Entry* find(const AssetTable& table, std::string_view path);

// The global script hashes followed by the path's inline hashes.
std::vector<std::string> csp_hashes(const AssetTable& table, std::string_view path);

// From the content's signature when it has a known one (fonts, images, HTML), otherwise
// from the name's extension; "application/octet-stream" when neither tells.
std::string content_type(std::string_view path, std::span<const unsigned char> bytes);

// `policy` with the sources added to its script-src directive; the directive is appended
// when the policy has none.
std::string csp_with_script_sources(std::string_view policy, std::span<const std::string> sources);

struct Served {
  std::string path;  // the table path that answered
  std::vector<unsigned char> body;
  std::string content_type;
  std::optional<std::string> csp;  // only for HTML files
};

// Told of every candidate path that found nothing, with the candidate tried next (empty
// after the last one).
using MissFn = std::function<void(std::string_view missed, std::string_view next)>;

// Answers one request path the way the shell serves the page: the path itself, then the
// path with ".html", the path with "/index.html", finally "/index.html". HTML answers carry
// the policy with "'self'" and the path's script hashes in script-src. None only when
// even the entry document is missing or corrupt.
std::optional<Served> serve(const AssetTable& table, std::string_view path, std::string_view csp_policy,
                            const MissFn& on_miss = {});

// An HTTP answer as every web view takes one.
struct Response {
  int status = 200;
  std::string reason;                                        // "OK", "Not Found"...
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type, then the policy
  std::vector<unsigned char> body;
};

// The answer to a request for `url` from the page's own `origin` ("ruvo://app",
// "https://app.ruvo.invalid"): the query and fragment are dropped and the path's %XX escapes
// decoded before serve(). Another origin is refused (403), an escape that does not decode or
// decodes to a zero byte is a bad request (400), and a table without an entry document
// answers 404; these answers have no body.
Response answer_request(const AssetTable& table, std::string_view origin, std::string_view url,
                        std::string_view csp_policy, const MissFn& on_miss = {});

// The headers as "Name: value" lines joined by CR LF, as a web view's response takes them.
std::string header_lines(const Response& response);

}  // namespace ruvo::assets
