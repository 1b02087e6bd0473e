// The page's answers as both web views get them, from the fixture table: the same source
// runs on Linux and, in the Windows build, under wine.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.h"

// These tests hand answer_request a URL and check the whole Response: status, reason, headers and
// body. Tables of cases cover files that are served, the fallbacks, URLs that are refused and
// escapes that cannot be decoded; the last test uses an empty table to watch the lookups
// themselves. Served bodies are compared with the files under RUVO_FIXTURE_DIST, so the table
// returned here has to hold the same bytes as that folder.
const ruvo::assets::AssetTable& ruvo_fixture_assets();

namespace {

using ruvo::assets::Response;
using Bytes = std::vector<unsigned char>;

// It names no script-src, because the page cases expect the answer to append one, with a sha256
// source, directly after this exact text.
constexpr std::string_view POLICY = "default-src 'self'; img-src 'self' data:";
// It ends without a slash, so a URL that is just the origin, or the origin followed at once by
// "#", still belongs to it.
constexpr std::string_view ORIGIN = "https://app.ruvo.invalid";

// Binary mode keeps the bytes as they are on Windows too, where text mode would change line ends.
// The path needs its leading slash, since nothing is put between it and the folder. A file that
// does not open fails the test but does not stop it.
Bytes fixture_file(std::string_view path) {
  std::ifstream in(std::string(RUVO_FIXTURE_DIST) + std::string(path), std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names are compared exactly, case included, and the first match wins. "(none)" tells a header
// that is absent from one with an empty value.
std::string header(const Response& response, std::string_view name) {
  for (const auto& [key, value] : response.headers)
    if (key == name) return value;
  return "(none)";
}

TEST(AnswerRequest, EveryFileWithItsTypeAndThePolicyOnlyOnPages) {
  struct Case {
    std::string_view url;
    std::string_view file;  // the fixture file that answers
    std::string_view type;
  };
  // A miss is not an error while the table has an entry document: "/ASSETS/index-Fx01abcd.js"
  // differs from a real file only in case, so it ends at /index.html with status 200 and the type
  // text/html.
  const Case cases[] = {
      {"https://app.ruvo.invalid/index.html", "/index.html", "text/html"},
      {"https://app.ruvo.invalid/page.html", "/page.html", "text/html"},
      {"https://app.ruvo.invalid/sub/index.html", "/sub/index.html", "text/html"},
      {"https://app.ruvo.invalid/assets/index-Fx01abcd.js", "/assets/index-Fx01abcd.js", "text/javascript"},
      {"https://app.ruvo.invalid/assets/chunk-Ch07abcd.js", "/assets/chunk-Ch07abcd.js", "text/javascript"},
      {"https://app.ruvo.invalid/assets/index-Cs02abcd.css", "/assets/index-Cs02abcd.css", "text/css"},
      {"https://app.ruvo.invalid/assets/mark-Mk03abcd.png", "/assets/mark-Mk03abcd.png", "image/png"},
      {"https://app.ruvo.invalid/assets/Font-Ft04abcd.woff2", "/assets/Font-Ft04abcd.woff2", "application/font-woff"},
      {"https://app.ruvo.invalid/assets/still-St05abcd.webp", "/assets/still-St05abcd.webp", "image/webp"},
      {"https://app.ruvo.invalid/assets/data-Dt06abcd.bin", "/assets/data-Dt06abcd.bin", "application/octet-stream"},
      // Fallbacks: the name with ".html", the folder's index, finally the entry document.
      {"https://app.ruvo.invalid", "/index.html", "text/html"},
      {"https://app.ruvo.invalid/", "/index.html", "text/html"},
      {"https://app.ruvo.invalid/page", "/page.html", "text/html"},
      {"https://app.ruvo.invalid/sub/", "/sub/index.html", "text/html"},
      {"https://app.ruvo.invalid/no/such/file.js", "/index.html", "text/html"},
      {"https://app.ruvo.invalid/ASSETS/index-Fx01abcd.js", "/index.html", "text/html"},
      // Query and fragment are not part of the path; escapes are.
      {"https://app.ruvo.invalid/assets/index-Fx01abcd.js?v=2", "/assets/index-Fx01abcd.js", "text/javascript"},
      {"https://app.ruvo.invalid/page?x=/sub/#top", "/page.html", "text/html"},
      {"https://app.ruvo.invalid/?index.html", "/index.html", "text/html"},
      {"https://app.ruvo.invalid#/assets/mark-Mk03abcd.png", "/index.html", "text/html"},
      {"https://app.ruvo.invalid/%70age%2Ehtml", "/page.html", "text/html"},
      {"https://app.ruvo.invalid/assets%2findex-Cs02abcd.css", "/assets/index-Cs02abcd.css", "text/css"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Response response = ruvo::assets::answer_request(ruvo_fixture_assets(), ORIGIN, c.url, POLICY);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.reason, "OK");
    EXPECT_EQ(header(response, "Content-Type"), c.type);
    EXPECT_EQ(response.body, fixture_file(c.file));
    const std::string policy = header(response, "Content-Security-Policy");
    if (c.file.ends_with(".html")) {
      // Only the start is compared, so the digest is not tied to a page's contents. The policy
      // received is then used again to check the joined lines.
      EXPECT_TRUE(policy.starts_with(std::string(POLICY) + "; script-src 'self' 'sha256-")) << policy;
      // The lines are joined by CRLF with none after the last, and Content-Type comes first.
      EXPECT_EQ(ruvo::assets::header_lines(response),
                "Content-Type: " + std::string(c.type) + "\r\nContent-Security-Policy: " + policy);
    } else {
      EXPECT_EQ(policy, "(none)");
      EXPECT_EQ(ruvo::assets::header_lines(response), "Content-Type: " + std::string(c.type));
    }
  }
}

TEST(AnswerRequest, OtherOriginsAndBrokenEscapesGetNoBody) {
  struct Case {
    std::string_view url;
    int status;
  };
  // The first two URLs begin with the whole text of ORIGIN, yet their hosts are
  // app.ruvo.invalid.example and example.org, so a plain prefix test would not do. The 400 cases
  // have the right origin but an escape without hex digits, one cut short, or one that decodes to
  // a NUL.
  const Case cases[] = {
      {"https://app.ruvo.invalid.example/index.html", 403},
      {"https://app.ruvo.invalid@example.org/index.html", 403},
      {"https://app.ruvo.invalid:8443/index.html", 403},
      {"http://app.ruvo.invalid/index.html", 403},
      {"https://other.invalid/index.html", 403},
      {"ruvo://app/index.html", 403},
      {"", 403},
      {"https://app.ruvo.invalid/%zzindex.html", 400},
      {"https://app.ruvo.invalid/index.html%", 400},
      {"https://app.ruvo.invalid/index.html%2", 400},
      {"https://app.ruvo.invalid/index%00.html", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Response response = ruvo::assets::answer_request(ruvo_fixture_assets(), ORIGIN, c.url, POLICY);
    EXPECT_EQ(response.status, c.status);
    EXPECT_TRUE(response.body.empty());
    EXPECT_TRUE(response.headers.empty());
  }
}

TEST(AnswerRequest, ATableWithoutAnEntryDocumentAnswersNotFound) {
  const ruvo::assets::AssetTable empty{};
  std::vector<std::string> misses;
  // The callback collects each path that was looked up and not found, which makes the order of the
  // fallbacks visible: for "/x" the exact name, then ".html", then the folder's index, then the
  // entry document.
  const Response response = ruvo::assets::answer_request(
      empty, ORIGIN, "https://app.ruvo.invalid/x", POLICY,
      [&](std::string_view missed, std::string_view) { misses.emplace_back(missed); });
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.reason, "Not Found");
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(misses, (std::vector<std::string>{"/x", "/x.html", "/x/index.html", "/index.html"}));
}

}  // namespace
