// The asset tables against the folders they were packed from: the program's own page
// and a small fixture page with inline scripts, sub-folders and known file signatures.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "main/main.h"

// Declared at global scope on purpose: inside the unnamed namespace below it would name a
// different function with internal linkage, and the link would fail.
const ruvo::assets::AssetTable& ruvo_fixture_assets();

namespace {

namespace fs = std::filesystem;
using ruvo::assets::AssetTable;
using Bytes = std::vector<unsigned char>;

// Holds no script-src and no closing semicolon; expected_csp() relies on both when it simply
// appends a new directive. ServesWithTheConfiguredPolicyOfTheProgram also compares it with the
// program's own configuration, so the two must change together.
constexpr std::string_view CONFIGURED_CSP =
    "default-src 'self'; connect-src ipc: http://ipc.localhost; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self'";

// Binary mode keeps line ends as they are on disk, which the byte and hash comparisons need. A
// file that cannot be opened gives an empty vector, not an error.
Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The quoted form a CSP source list takes: 'sha256-', then the digest in base64. The 32 digest
// bytes become 44 characters, and EVP_EncodeBlock adds a terminating NUL that its return value
// does not count, so 45 of the 64 bytes are used.
std::string hash_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr), 1);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string hash_source(const Bytes& bytes) {
  return hash_source(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Every regular file below the folder, as table paths, sorted.
std::vector<std::string> files_of(const fs::path& dist) {
  std::vector<std::string> out;
  // generic_string() gives forward slashes on Windows too, as the table paths have them.
  for (const auto& entry : fs::recursive_directory_iterator(dist))
    if (entry.is_regular_file()) out.push_back("/" + fs::relative(entry.path(), dist).generic_string());
  // Directory iteration has no fixed order. Sorting compares bytes, so capitals come before small
  // letters: "/assets/Font-Ft04abcd.woff2" stands before "/assets/data-Dt06abcd.bin". The tables
  // are held to this same order, and so are the script hashes in the policy.
  std::sort(out.begin(), out.end());
  return out;
}

// The script-src sources the shell must add for an HTML page: 'self', then a hash of
// every script file of the folder in path order.
std::string expected_csp(const fs::path& dist, const std::vector<std::string>& inline_hashes = {}) {
  std::string csp = std::string(CONFIGURED_CSP) + "; script-src 'self'";
  for (const std::string& path : files_of(dist))
    if (path.ends_with(".js") || path.ends_with(".mjs")) csp += " " + hash_source(read_bytes(dist.string() + path));
  // Inline hashes belong to a single page and come after those of the script files.
  for (const std::string& hash : inline_hashes) csp += " " + hash;
  return csp;
}

// The table is kept as a function pointer, so it is fetched when a test runs and not when the
// parameters are built. `dist` is the folder on disk that the table is compared with.
struct TableCase {
  const char* name;
  const AssetTable& (*table)();
  const char* dist;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TableCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

const AssetTable& embedded_table() { return ruvo::assets::embedded(); }

class EveryTable : public testing::TestWithParam<TableCase> {};

// Compares table and folder index by index, which checks the order of the table along with its
// contents. Equal counts rule out extra entries as well as absent ones.
TEST_P(EveryTable, HoldsEveryFileOfItsFolderByteForByte) {
  const AssetTable& table = GetParam().table();
  const fs::path dist = GetParam().dist;
  std::vector<std::string> paths = files_of(dist);
  // An empty folder would let the loop below pass without checking anything.
  ASSERT_FALSE(paths.empty());
  // Has to be an ASSERT: the loop indexes table.files by positions in `paths`.
  ASSERT_EQ(table.files.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(table.files[i].path, paths[i]);
    std::optional<Bytes> got = ruvo::assets::get(table, paths[i]);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, read_bytes(dist.string() + paths[i]));
  }
}

// Lookup does no normalising: a change of case, a missing or doubled slash, dot segments, a query,
// spaces or a backslash each make a different path. Fallbacks such as "/" to the entry document
// belong to serve(), not to find() or get().
TEST_P(EveryTable, FindsOnlyExactPaths) {
  const AssetTable& table = GetParam().table();
  ASSERT_TRUE(ruvo::assets::get(table, "/index.html").has_value());
  for (const char* variant : {"index.html", "/Index.html", "/INDEX.HTML", "/index.html/", "//index.html",
                              "/./index.html", "/assets/../index.html", "/index.htm", "/index.html ", " /index.html",
                              "/index", "/", "", "/index.html?x=1", "\\index.html"}) {
    SCOPED_TRACE(variant);
    EXPECT_EQ(ruvo::assets::find(table, variant), nullptr);
    EXPECT_FALSE(ruvo::assets::get(table, variant).has_value());
  }
  for (const auto& entry : table.files) {
    std::string upper(entry.path);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // A path without small letters is its own upper-case form and would rightly be found, so it is
    // skipped.
    if (upper != entry.path) {
      EXPECT_EQ(ruvo::assets::find(table, upper), nullptr) << upper;
    }
    EXPECT_EQ(ruvo::assets::find(table, entry.path.substr(1)), nullptr) << entry.path;
  }
}

TEST_P(EveryTable, EntryDocumentCarriesThePolicyWithEveryScriptHash) {
  const AssetTable& table = GetParam().table();
  auto served = ruvo::assets::serve(table, "/index.html", CONFIGURED_CSP);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->content_type, "text/html");
  ASSERT_TRUE(served->csp.has_value());
  // No inline hashes are passed, so this holds only while the /index.html of both folders has no
  // inline script. Adding one to either page means passing its hash here.
  EXPECT_EQ(*served->csp, expected_csp(GetParam().dist));
  // A missing path is answered with the entry document and the same header.
  auto missing = ruvo::assets::serve(table, "/no/such/file.js", CONFIGURED_CSP);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->path, "/index.html");
  EXPECT_EQ(missing->body, served->body);
  EXPECT_EQ(missing->csp, served->csp);
}

// Takes the policy from the generated context instead of the constant, so a configuration that
// drifts from CONFIGURED_CSP shows up here, as does a context that does not carry the table it was
// given.
TEST_P(EveryTable, ServesWithTheConfiguredPolicyOfTheProgram) {
  auto context = ruvo::main::generated_context(GetParam().table());
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->config.csp, CONFIGURED_CSP);
  auto served = ruvo::assets::serve(*context->assets, "/index.html", context->config.csp);
  ASSERT_TRUE(served && served->csp);
  EXPECT_EQ(*served->csp, expected_csp(GetParam().dist));
}

// Runs each EveryTable test once per table. The last argument turns the case name into the test's
// suffix, "page" or "fixture"; GoogleTest accepts only letters, digits and underscores there, and
// the names must differ.
INSTANTIATE_TEST_SUITE_P(Tables, EveryTable,
                         testing::Values(TableCase{"page", embedded_table, RUVO_PAGE_DIST},
                                         TableCase{"fixture", ruvo_fixture_assets, RUVO_FIXTURE_DIST}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FixtureTable, ContentTypesComeFromSignatureThenExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/page.html", "text/html"},
      {"/sub/index.html", "text/html"},
      {"/assets/index-Fx01abcd.js", "text/javascript"},
      {"/assets/index-Cs02abcd.css", "text/css"},
      {"/assets/mark-Mk03abcd.png", "image/png"},
      {"/assets/Font-Ft04abcd.woff2", "application/font-woff"},
      {"/assets/still-St05abcd.webp", "image/webp"},
      {"/assets/data-Dt06abcd.bin", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto served = ruvo::assets::serve(ruvo_fixture_assets(), c.path, CONFIGURED_CSP);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->path, c.path);
    EXPECT_EQ(served->content_type, c.type);
    // Compares two booleans, so it checks both directions: an HTML answer must carry a policy, and
    // an answer of another type must not.
    EXPECT_EQ(served->csp.has_value(), served->path.ends_with(".html"));
  }
  // The signature wins over a misleading name.
  const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0};
  EXPECT_EQ(ruvo::assets::content_type("/x.js", png), "image/png");
}

// Spells out the order of attempts: the path itself, the path with ".html", the path with
// "/index.html", then "/index.html". The callback gets the path that missed and the one tried
// next.
TEST(FixtureTable, FallbacksEndAtTheEntryDocumentAndEveryMissIsTold) {
  struct Case {
    const char* request;
    const char* answer;
    std::vector<std::string> misses;  // "missed > tried next"
  };
  // A trailing slash is dropped before a suffix is added, so "/sub/" goes on to "/sub.html" and
  // not "/sub/.html". For "/" the third attempt is already the entry document, hence two misses
  // instead of three. "/PAGE" does not reach "/page.html", as case counts here too.
  const Case cases[] = {
      {"/page", "/page.html", {"/page > /page.html"}},
      {"/sub", "/sub/index.html", {"/sub > /sub.html", "/sub.html > /sub/index.html"}},
      {"/sub/", "/sub/index.html", {"/sub/ > /sub.html", "/sub.html > /sub/index.html"}},
      {"/", "/index.html", {"/ > /.html", "/.html > /index.html"}},
      {"/nothing", "/index.html",
       {"/nothing > /nothing.html", "/nothing.html > /nothing/index.html", "/nothing/index.html > /index.html"}},
      {"/assets/", "/index.html",
       {"/assets/ > /assets.html", "/assets.html > /assets/index.html", "/assets/index.html > /index.html"}},
      {"/PAGE", "/index.html", {"/PAGE > /PAGE.html", "/PAGE.html > /PAGE/index.html", "/PAGE/index.html > /index.html"}},
      {"/page.html", "/page.html", {}},
      {"/assets/index-Fx01abcd.js", "/assets/index-Fx01abcd.js", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    std::vector<std::string> misses;
    auto served = ruvo::assets::serve(ruvo_fixture_assets(), c.request, CONFIGURED_CSP,
                                      [&](std::string_view missed, std::string_view next) {
                                        misses.push_back(std::string(missed) + " > " + std::string(next));
                                      });
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->path, c.answer);
    EXPECT_EQ(served->body, read_bytes(std::string(RUVO_FIXTURE_DIST) + c.answer));
    EXPECT_EQ(misses, c.misses);
  }
}

// The global hashes cover the script files and are the same for any path; only a page with inline
// scripts gets more, in the order the scripts appear in it.
TEST(FixtureTable, InlineScriptsOfAPageFollowTheGlobalHashes) {
  // These must match the text between the script tags in the fixture's page.html byte for byte.
  // The line breaks around the second script are part of what is hashed.
  const std::vector<std::string> inline_hashes = {hash_source(std::string_view("window.a = 1;")),
                                                  hash_source(std::string_view("\nwindow.b = 2;\n"))};
  std::vector<std::string> expected;
  for (const std::string& path : files_of(RUVO_FIXTURE_DIST))
    if (path.ends_with(".js")) expected.push_back(hash_source(read_bytes(std::string(RUVO_FIXTURE_DIST) + path)));
  // Pins the number of script files in the fixture, so that comparing two empty lists cannot pass
  // for success.
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(ruvo::assets::csp_hashes(ruvo_fixture_assets(), "/index.html"), expected);
  EXPECT_EQ(ruvo::assets::csp_hashes(ruvo_fixture_assets(), "/assets/index-Fx01abcd.js"), expected);
  expected.insert(expected.end(), inline_hashes.begin(), inline_hashes.end());
  EXPECT_EQ(ruvo::assets::csp_hashes(ruvo_fixture_assets(), "/page.html"), expected);

  // Asks for "/page" and is answered with "/page.html": the inline hashes must follow the file
  // that answers, not the path requested.
  auto page = ruvo::assets::serve(ruvo_fixture_assets(), "/page", CONFIGURED_CSP);
  ASSERT_TRUE(page && page->csp);
  EXPECT_EQ(*page->csp, expected_csp(RUVO_FIXTURE_DIST, inline_hashes));
}

// `size` goes in as the room available and comes back as the length written, so the buffer is cut
// down to it afterwards.
std::string brotli(std::string_view plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Only a view: the string must outlive the entry built on it, so a temporary must not be passed.
std::span<const unsigned char> span_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Builds a table by hand with entries that do not decompress. Each is still present for find(),
// but get() gives nothing and serve() treats it like a path that is not there.
TEST(CorruptEntries, CountAsMissingAndFallThroughToTheEntryDocument) {
  const std::string index = "<!doctype html><p>entry</p>";
  const std::string script = std::string(2000, 'x') + "console.log(1);";
  const std::string good_index = brotli(index);
  const std::string good_script = brotli(script);
  const std::string truncated = good_script.substr(0, good_script.size() / 2);
  // A complete stream with one byte too many: decompression that stops at the end of the stream
  // without checking for leftover input would accept it.
  const std::string trailing = good_script + "!";
  const std::string garbage = "this is not brotli at all";
  const std::string empty;
  const std::string_view hashes[] = {"'sha256-AAAA'"};
  // Listed in path order, as the packed tables are.
  const ruvo::assets::Entry entries[] = {
      {"/a.js", span_of(truncated)}, {"/b.js", span_of(trailing)}, {"/c.js", span_of(garbage)},
      {"/d.js", span_of(empty)},     {"/good.js", span_of(good_script)}, {"/index.html", span_of(good_index)},
  };
  const AssetTable table{entries, hashes, {}};

  // The control case: an intact entry decompresses, so the failures below come from the damaged
  // data and not from the way the table is built.
  ASSERT_EQ(ruvo::assets::get(table, "/good.js"), Bytes(script.begin(), script.end()));
  for (const char* path : {"/a.js", "/b.js", "/c.js", "/d.js"}) {
    SCOPED_TRACE(path);
    EXPECT_NE(ruvo::assets::find(table, path), nullptr);
    EXPECT_FALSE(ruvo::assets::get(table, path).has_value());
    auto served = ruvo::assets::serve(table, path, "default-src 'self'");
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->path, "/index.html");
    EXPECT_EQ(served->body, Bytes(index.begin(), index.end()));
    // The hash is copied from the table as it stands; "AAAA" is the digest of nothing here, so
    // serving does not recompute it from the scripts.
    EXPECT_EQ(served->csp, "default-src 'self'; script-src 'self' 'sha256-AAAA'");
  }

  // With the entry document itself corrupt nothing can answer; the last miss has nothing after it.
  const ruvo::assets::Entry broken[] = {{"/index.html", span_of(truncated)}};
  std::vector<std::string> misses;
  EXPECT_FALSE(ruvo::assets::serve(AssetTable{broken, {}, {}}, "/index.html", "",
                                   [&](std::string_view missed, std::string_view next) {
                                     misses.push_back(std::string(missed) + " > " + std::string(next));
                                   })
                   .has_value());
  // The entry document is tried twice, first as the requested path and again as the last fallback,
  // so it appears as missed at both ends of the list.
  EXPECT_EQ(misses, (std::vector<std::string>{"/index.html > /index.html.html",
                                              "/index.html.html > /index.html/index.html",
                                              "/index.html/index.html > /index.html", "/index.html > "}));
}

TEST(Policy, ScriptSourcesJoinAnExistingDirectiveOrEndThePolicy) {
  const std::vector<std::string> sources = {"'self'", "'sha256-X'"};
  struct Case {
    const char* policy;
    const char* expected;
  };
  // An existing script-src keeps its place and its own sources, with the new ones added behind
  // them. Its name is matched whole and without regard to case: "Script-Src" is extended, while
  // "script-src-elem" is another directive and a new script-src follows it. A closing semicolon is
  // not doubled, and an empty policy gets no leading separator.
  const Case cases[] = {
      {"default-src 'self'", "default-src 'self'; script-src 'self' 'sha256-X'"},
      {"default-src 'self'; script-src 'none'; img-src data:",
       "default-src 'self'; script-src 'none' 'self' 'sha256-X'; img-src data:"},
      {"default-src 'self';", "default-src 'self'; script-src 'self' 'sha256-X'"},
      {"Script-Src https:", "Script-Src https: 'self' 'sha256-X'"},
      {"script-src-elem 'self'", "script-src-elem 'self'; script-src 'self' 'sha256-X'"},
      {"", "script-src 'self' 'sha256-X'"},
  };
  for (const Case& c : cases) EXPECT_EQ(ruvo::assets::csp_with_script_sources(c.policy, sources), c.expected) << c.policy;
}

}  // namespace
