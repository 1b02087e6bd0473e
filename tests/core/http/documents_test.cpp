// Documents and whole-URL downloads against loopback servers, and how each transport failure
// reaches the caller as its fault kind.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "http_fixture.h"
#include "support/closed_port.h"
#include "support/lookup_counter.h"
#include "util/util.h"

namespace ruvo {
namespace {

using fault::FaultTag;
using test::fault_of;
using test::HttpServer;
using test::Reply;

// Each test starts its own loopback server on the stack, so the requests a server recorded belong
// to that test alone and can be checked by index and count.
class DocumentsTest : public test::HttpTest {
 protected:
  // gtest's ASSERT macros need a void function, so a client that cannot be built is recorded with
  // EXPECT and an empty client is handed back. The test then runs on and is still marked as
  // failed.
  http::FilesClient files(const std::string& base) {
    auto client = http::files_client(base);
    EXPECT_TRUE(client.has_value());
    return client ? *client : http::FilesClient{};
  }
};

TEST_F(DocumentsTest, ClientAndLauncherDocumentsCarryTheCacheBuster) {
  HttpServer server;
  server.serve("/client/manifest.json", Reply{.body = "{\"version\":1}"});
  server.serve("/launcher/news.json", Reply{.status = 206, .body = "news"});
  // The base ends in a slash here and one path starts with one, while other tests pass a bare base
  // and bare names. The targets checked below have exactly one slash at each join.
  const auto client = files(server.base_url() + "/");

  auto manifest = http::get_client_file(client, "/manifest.json");
  ASSERT_TRUE(manifest.has_value()) << manifest.error().text();
  EXPECT_EQ(*manifest, "{\"version\":1}");
  auto news = http::get_launcher_file(client, "news.json", 65537);
  ASSERT_TRUE(news.has_value()) << news.error().text();  // any 2xx counts
  EXPECT_EQ(*news, "news");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  // regex_match must cover the whole target, so the digits of t are the only query allowed. The
  // routes above are registered without a query and still answer.
  EXPECT_TRUE(std::regex_match(requests[0].target, std::regex(R"(/client/manifest\.json\?t=\d+)")))
      << requests[0].target;
  EXPECT_TRUE(std::regex_match(requests[1].target, std::regex(R"(/launcher/news\.json\?t=\d+)")))
      << requests[1].target;
  // A document is requested whole, without a Range header.
  EXPECT_FALSE(requests[0].header("Range").has_value());
}

TEST_F(DocumentsTest, StatusOutside2xxNamesThePathAsPassed) {
  HttpServer server;
  server.serve("/launcher/news.json", Reply{.status = 404, .body = "gone"});
  server.serve("/client/sub/manifest.json", Reply{.status = 503});
  // The redirect is not followed: its own 301 comes back as the error, and /elsewhere is never
  // served.
  server.serve("/client/moved", Reply{.status = 301, .headers = {{"Location", "/elsewhere"}}});
  const auto client = files(server.base_url());
  // The requests run while this array is being filled, so the routes must be registered before it.
  // The text repeats the caller's argument, leading slash included, and neither the /client prefix
  // nor the t query shows up in it. A whole-URL download has no such name and says "download"
  // instead.
  struct Case {
    os::IoResult<std::string> result;
    std::string text;
    std::uint16_t status;
  } cases[] = {
      {http::get_launcher_file(client, "news.json", 100), "HTTP 404 for news.json", 404},
      {http::get_client_file(client, "/sub/manifest.json"), "HTTP 503 for /sub/manifest.json", 503},
      {http::get_client_file(client, "moved"), "HTTP 301 for moved", 301},
      {http::download_url(server.base_url() + "/launcher/news.json", 10), "HTTP 404 for download",
       404},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.text;
    EXPECT_EQ(c.result.error().text(), c.text);
    EXPECT_EQ(fault_of(c.result.error()), fault::http(c.status)) << c.text;
  }
}

TEST_F(DocumentsTest, BodyLimitsKeepTheFirstBytesWithoutError) {
  HttpServer server;
  // One byte past the limit, so exact.json fills the limit and over.json exceeds it by the
  // smallest amount.
  const std::string big = test::pattern_bytes(http::CLIENT_FILE_LIMIT + 1);
  server.serve("/client/exact.json", Reply{.body = big.substr(0, http::CLIENT_FILE_LIMIT)});
  server.serve("/client/over.json", Reply{.body = big});
  server.serve("/launcher/news.json", Reply{.body = big.substr(0, 65538)});
  server.serve("/launcher/news.json.sig", Reply{.body = big.substr(0, 1024)});
  const auto client = files(server.base_url());

  auto exact = http::get_client_file(client, "exact.json");
  ASSERT_TRUE(exact.has_value()) << exact.error().text();
  EXPECT_EQ(*exact, big.substr(0, http::CLIENT_FILE_LIMIT));
  auto over = http::get_client_file(client, "over.json");
  ASSERT_TRUE(over.has_value()) << over.error().text();
  // Equal to the result for exact.json: a body that was cut looks just like one that fits. A
  // caller who must tell them apart has to ask for one byte more than it accepts and check the
  // length.
  EXPECT_EQ(*over, big.substr(0, http::CLIENT_FILE_LIMIT));
  auto news = http::get_launcher_file(client, "news.json", 65537);
  ASSERT_TRUE(news.has_value()) << news.error().text();
  EXPECT_EQ(*news, big.substr(0, 65537));
  auto signature = http::get_launcher_file(client, "news.json.sig", 1024);
  ASSERT_TRUE(signature.has_value()) << signature.error().text();
  EXPECT_EQ(*signature, big.substr(0, 1024));
}

TEST_F(DocumentsTest, DownloadUrlTakesTheWholeBodyAsGiven) {
  HttpServer server;
  const std::string body = test::pattern_bytes(3'000'000);
  server.serve("/dx/dxwebsetup.exe", Reply{.body = body});
  auto got = http::download_url(server.base_url() + "/dx/dxwebsetup.exe", 120);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, body);
  // The target has no t query, unlike the client and launcher documents: the URL is sent
  // unchanged.
  EXPECT_EQ(server.requests().at(0).target, "/dx/dxwebsetup.exe");
}

TEST_F(DocumentsTest, TransportFailuresCarryTheirFault) {
  HttpServer untrusted(HttpServer::Tls::Untrusted);
  untrusted.serve("/client/manifest.json", Reply{.body = "x"});
  HttpServer stalled;
  // The reply comes after 5 seconds but the download below is given 1, so the client gives up
  // first.
  stalled.serve("/late", Reply{.body = "x", .delay = std::chrono::seconds(5)});
  const test::ClosedTcpPort closed;
  const std::string refused = "https://127.0.0.1:" + std::to_string(closed.port());

  struct Case {
    std::string name;
    os::IoResult<std::string> result;
    FaultTag tag;
  };
  const auto started = std::chrono::steady_clock::now();
  // Built outside the array so that the clock covers this lookup alone. Inside it, the stalled
  // case would add its own second of waiting to the 2 second bound.
  Case dns{"dns", http::get_client_file(files("https://" + test::UNRESOLVABLE_HOST), "manifest.json"),
           FaultTag::Dns};
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  Case cases[] = {
      std::move(dns),
      {"untrusted", http::get_client_file(files(untrusted.base_url()), "manifest.json"),
       FaultTag::Tls},
      {"refused", http::get_client_file(files(refused), "manifest.json"), FaultTag::Connect},
      {"stalled", http::download_url(stalled.base_url() + "/late", 1), FaultTag::Timeout},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.name;
    const os::IoError& error = c.result.error();
    ASSERT_TRUE(error.net.has_value()) << c.name;
    EXPECT_EQ(fault_of(error).tag, c.tag) << c.name << ": " << error.text();
    // The error text must lead to the same tag as the structured fault. Whether it was a timeout
    // is passed in separately, true for the stalled case only.
    EXPECT_EQ(fault::classify_network_text(error.text(), c.tag == FaultTag::Timeout).tag, c.tag)
        << c.name;
  }
  // The handshake fails before any HTTP request is sent, so the server has nothing recorded.
  EXPECT_TRUE(untrusted.requests().empty());
}

TEST_F(DocumentsTest, VerificationStaysOnWithoutTheTestCa) {
  // Removed before the client is built. The same kind of server that the other tests reach is now
  // refused with a TLS fault, which shows that its certificate is accepted only through this
  // variable.
  world.set_env("RUVO_TEST_CA_FILE", std::nullopt);
  HttpServer server;
  server.serve("/client/manifest.json", Reply{.body = "x"});
  auto got = http::get_client_file(files(server.base_url()), "manifest.json");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(fault_of(got.error()), fault::kind(FaultTag::Tls)) << got.error().text();
}

TEST_F(DocumentsTest, BrokenDocumentBodyIsTheReadingErrorItself) {
  HttpServer server;
  server.serve("/client/manifest.json",
               Reply{.body = test::pattern_bytes(200'000), .close_after = 70'000});
  auto got = http::get_client_file(files(server.base_url()), "manifest.json");
  ASSERT_FALSE(got.has_value());
  // No network part is set, in contrast to the transport failures above. The Truncated fault has
  // to come from the UnexpectedEof kind.
  EXPECT_FALSE(got.error().net.has_value());
  EXPECT_EQ(got.error().kind, os::ErrorKind::UnexpectedEof);
  EXPECT_EQ(fault_of(got.error()), fault::kind(FaultTag::Truncated)) << got.error().text();
}

TEST_F(DocumentsTest, ProbeReturnsAnyStatusAndNamesFailures) {
  HttpServer server;
  server.serve("/client/manifest.json", Reply{.status = 404});
  auto status = http::probe_get(server.base_url() + "/client/manifest.json");
  // The result holds either a status or a failure text. A 404 still proves that the server
  // answered, so it is a status here, and nothing is logged for it.
  ASSERT_TRUE(std::holds_alternative<std::uint16_t>(status));
  EXPECT_EQ(std::get<std::uint16_t>(status), 404);
  EXPECT_EQ(server.requests().at(0).method, "HEAD");
  EXPECT_EQ(log_text(), "");

  auto unresolved = http::probe_get("https://" + test::UNRESOLVABLE_HOST + "/client/manifest.json");
  ASSERT_TRUE(std::holds_alternative<std::string>(unresolved));
  EXPECT_EQ(std::get<std::string>(unresolved), "주소 찾기 실패");
  // Read before the refused probe below, so the single line can only come from the failed lookup.
  // The caller gets a short Korean text, here "address lookup failed", while the technical cause
  // goes to the log.
  const auto lines = util::collect_lines(log_text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" head "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("dns error"), std::string::npos) << lines[0];

  const test::ClosedTcpPort closed;
  auto refused = http::probe_get("https://127.0.0.1:" + std::to_string(closed.port()) + "/");
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  // "Connection failed": a refused port gets a different text from a failed lookup.
  EXPECT_EQ(std::get<std::string>(refused), "연결 실패");
}

}  // namespace
}  // namespace ruvo
