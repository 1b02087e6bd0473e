// The pure rules of the module: URL forms, Content-Range, header sanitising, the status
// errors of the report service and the Windows proxy setting.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "env/env.h"
#include "http/transport.h"
#include "http_fixture.h"
#include "os/registry.h"

namespace ruvo {
namespace {

using fault::FaultTag;
using test::fault_of;

// An empty result counts as a test failure, but not a fatal one: the caller goes on with a default
// `FilesClient`, so the empty result is never dereferenced.
http::FilesClient client_for(std::string_view base) {
  auto client = http::files_client(base);
  EXPECT_TRUE(client.has_value());
  return client ? *client : http::FilesClient{};
}

// The percent sign is escaped like the other two, so a name that already holds `%23` comes out as
// `%2523` and still means those literal characters. Spaces, backslashes and Korean text pass
// through unchanged; making them fit for the wire is left to `wire_url`.
TEST(HttpUrls, EncodePathEscapesOnlyPercentHashAndQuestionMark) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"a%23b#c?d", "a%2523b%23c%3Fd"},
      {"ruvo/bin/x y.dll", "ruvo/bin/x y.dll"},
      {R"(models\gta3.img)", R"(models\gta3.img)"},
      {"한글/파일.txt", "한글/파일.txt"},
      {"%%", "%25%25"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(http::encode_path(c.in), c.out) << c.in;
}

// A query survives only if everything after the first `?` is `v=` with 1 to 64 hex digits or `t=`
// with 1 to 64 decimal digits. Otherwise the `?` is escaped and becomes part of the file name. In
// `/a%b?c?v=1` the tail is `c?v=1`, which fits neither form, so both question marks turn into
// `%3F`. Slashes at the end of the base and at the start of the path are dropped, leaving one on
// each side of `client`.
TEST(HttpUrls, ClientUrlKeepsOnlyTheAllowedQueries) {
  const auto client = client_for("https://files.example.test///");
  EXPECT_EQ(client.base, "https://files.example.test");
  // Both values sit exactly at the length limit; the rows that add one more character must lose
  // their query.
  const std::string hex64(64, 'a');
  const std::string digits64(64, '7');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"x/y.dll?v=0123456789abcdef", "x/y.dll?v=0123456789abcdef"},
      {"x?v=ABCdef09", "x?v=ABCdef09"},
      {"x?v=" + hex64, "x?v=" + hex64},
      {"x?t=1700000000", "x?t=1700000000"},
      {"x?t=" + digits64, "x?t=" + digits64},
      {"x?v=", "x%3Fv="},
      {"x?v=xyz", "x%3Fv=xyz"},
      {"x?t=12a", "x%3Ft=12a"},
      {"x?v=" + hex64 + "a", "x%3Fv=" + hex64 + "a"},
      {"x?t=" + digits64 + "1", "x%3Ft=" + digits64 + "1"},
      {"x?w=12", "x%3Fw=12"},
      {"x?v=12&t=3", "x%3Fv=12&t=3"},
      {"a#b?v=12", "a%23b?v=12"},
      {"//manifest.json", "manifest.json"},
      {"manifest.json", "manifest.json"},
      {"/a%b?c?v=1", "a%25b%3Fc%3Fv=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::client_url(client, c.in), "https://files.example.test/client/" + c.out) << c.in;
  }
}

TEST(HttpUrls, CacheBusterAppendsTheCurrentUnixTime) {
  // The clock is read before and after the call, so the stamp is held to a range rather than one
  // value and the test still passes when a second boundary falls in between.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::string url = http::add_cache_buster("https://h/launcher/news.json");
  const auto after = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // The match results point into `url`, which must therefore outlive `m`. The fatal assertion
  // keeps `stoll` from running on an empty group.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(url, m, std::regex(R"(https://h/launcher/news\.json\?t=(\d+))")))
      << url;
  const long long stamp = std::stoll(m[1]);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

// Percent signs are left alone here, so a path already treated by `encode_path` is not escaped
// twice: `a%20b` stays as it is. Other bytes are escaped one at a time, which turns one Korean
// syllable of three UTF-8 bytes into three escapes.
TEST(HttpUrls, WireUrlEncodesWhatCannotTravelInAUrl) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"https://h:1/client/a b.dll?v=1", "https://h:1/client/a%20b.dll?v=1"},
      {"https://h/client/\x01\x7F", "https://h/client/%01%7F"},
      {"https://h/client/\xED\x95\x9C", "https://h/client/%ED%95%9C"},
      {"https://h/client/a%20b", "https://h/client/a%20b"},
      {"https://h", "https://h"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::detail::wire_url(c.in), c.out) << c.in;
}

// The decision rests on the literal address: any 127.x.x.x or `[::1]`, with or without a port. The
// name `localhost` does not count, and `127.0.0.1.example` shows that matching the beginning of
// the host would not be enough. Text that is no URL answers false.
TEST(HttpUrls, LoopbackMeansOnly127And6Loopback) {
  struct Case {
    std::string_view url;
    bool loopback;
  } cases[] = {
      {"https://127.0.0.1:4443/x", true},
      {"http://127.9.8.7/", true},
      {"https://[::1]:99/", true},
      {"https://localhost/", false},
      {"https://128.0.0.1/", false},
      {"https://10.0.0.1/", false},
      {"https://127.0.0.1.example/", false},
      {"https://[::2]/", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http::detail::is_loopback_url(c.url), c.loopback) << c.url;
}

// Only the first number is compared with the offset; the end and the total may be missing. The
// parser tolerates extra spaces, a plus sign and leading zeros, but wants `bytes` in lower case
// followed by a space. A start of twenty nines does not fit in 64 bits and has to be refused, not
// wrapped round to some other offset.
TEST(HttpRanges, ContentRangeMustStartAtTheOffset) {
  struct Case {
    std::string_view value;
    bool accepted;
  } cases[] = {
      {"bytes 1000-1999/2000", true},
      {"bytes  1000 -1999/2000", true},
      {"bytes +1000-1999/2000", true},
      {"bytes 1000/2000", true},
      {"bytes 1000", true},
      {"bytes 0-1999/2000", false},
      {"bytes */2000", false},
      {"BYTES 1000-1999/2000", false},
      {"bytes=1000-1999/2000", false},
      {"bytes 1000\x01-1999/2000", false},
      {"bytes 01000-1999/2000", true},
      {"bytes 99999999999999999999-", false},
      {"bytes -1000", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::content_range_starts_at(c.value, 1000), c.accepted) << c.value;
  }
}

// The value is true when the answer continues at the requested offset and false when the body
// counts from the start. A 200 to a request from 1000 is therefore a success with false, and at
// offset 0 the result is false for a 206 as well.
TEST(HttpRanges, AnswerJudgedByStatusAndContentRange) {
  using R = os::IoResult<bool>;
  const auto text = [](const R& r) { return r ? std::string("ok") : r.error().text(); };
  const R resumed = http::open_ranged(206, "bytes 1000-1999/2000", 1000, "a?v=12");
  ASSERT_TRUE(resumed.has_value());
  EXPECT_TRUE(*resumed);
  const R whole = http::open_ranged(200, std::nullopt, 1000, "a?v=12");
  ASSERT_TRUE(whole.has_value());
  EXPECT_FALSE(*whole);
  const R partial_at_zero = http::open_ranged(206, "bytes 5-9/10", 0, "a");
  ASSERT_TRUE(partial_at_zero.has_value());
  EXPECT_FALSE(*partial_at_zero);

  // With an offset above zero, a 206 must prove where it starts, so a missing header fails just
  // like a wrong one. The text names the path together with its query.
  const R missing = http::open_ranged(206, std::nullopt, 1000, "a?v=12");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(text(missing), "Content-Range does not start at 1000 for a?v=12");
  EXPECT_EQ(fault_of(missing.error()), fault::kind(FaultTag::Hash));
  // Status 416 is reported as a `Hash` fault, while another unexpected status, such as the 302
  // below, keeps its number in the fault.
  const R unsatisfiable = http::open_ranged(416, std::nullopt, 0, "a");
  ASSERT_FALSE(unsatisfiable.has_value());
  EXPECT_EQ(text(unsatisfiable), "HTTP 416 for a");
  EXPECT_EQ(fault_of(unsatisfiable.error()), fault::kind(FaultTag::Hash));
  const R redirect = http::open_ranged(302, std::nullopt, 0, "a");
  ASSERT_FALSE(redirect.has_value());
  EXPECT_EQ(text(redirect), "HTTP 302 for a");
  EXPECT_EQ(fault_of(redirect.error()), fault::http(302));
}

// Bytes outside visible ASCII, and the percent sign itself, become `%XX`. A CR LF inside a name
// thus cannot end the header and begin another one. The row with the NUL passes its length of 8
// explicitly, because a plain literal would end the view after `nul`.
TEST(HttpReport, HeaderValueKeepsOnlyVisibleAscii) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"Kim_Minsu", "Kim_Minsu"},
      {"a b", "a%20b"},
      {"evil\r\nX-Admin: 1", "evil%0D%0AX-Admin:%201"},
      {std::string_view("nul\0byte", 8), "nul%00byte"},
      {"\t\x7F", "%09%7F"},
      {"김민수", "%EA%B9%80%EB%AF%BC%EC%88%98"},
      {"100%", "100%25"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(http::sanitize_header_value(c.in), c.out);
}

// Status 426 becomes a fixed text without network details, and `is_launcher_too_old` recognises
// exactly that text, so the two have to change together. Other statuses, like 500 here, take the
// ordinary HTTP form.
TEST(HttpReport, JoinApiErrors) {
  const os::IoError too_old = http::join_api_error(426);
  EXPECT_EQ(too_old.text(), "launcher_too_old");
  EXPECT_FALSE(too_old.net.has_value());
  EXPECT_EQ(fault_of(too_old), fault::kind(FaultTag::Other));
  EXPECT_TRUE(commands::is_launcher_too_old(too_old.text()));
  const os::IoError server = http::join_api_error(500);
  EXPECT_EQ(server.text(), "HTTP 500 for join API");
  EXPECT_EQ(fault_of(server), fault::http(500));
  EXPECT_FALSE(commands::is_launcher_too_old(server.text()));
}

TEST(HttpErrors, EachTransportCauseReadsAsItsFault) {
  // Codes of libcurl: 6 resolve, 7 connect, 28 time-out, 35 TLS connect, 60 peer verification.
  struct Case {
    int code;
    std::string_view detail;
    FaultTag tag;
  } cases[] = {
      {6, "Could not resolve host: files.example.test", FaultTag::Dns},
      {7, "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
       FaultTag::Connect},
      {28, "Operation too slow", FaultTag::Timeout},
      {35, "OpenSSL/3.0: error:0A000410", FaultTag::Tls},
      {60, "unable to get local issuer", FaultTag::Tls},
      {56, "Recv failure: Connection reset by peer", FaultTag::Connect},
  };
  // Codes 35 and 60 share the `Tls` tag, and a connection lost while receiving (56) counts as
  // `Connect`, like a refused one. The library's own detail must stay at the very end of the text.
  for (const auto& c : cases) {
    const os::IoError error = http::error_text(http::TransportError{c.code, std::string(c.detail)});
    EXPECT_EQ(fault_of(error).tag, c.tag) << error.text();
    EXPECT_TRUE(error.text().ends_with(c.detail)) << error.text();
  }
}

class SystemProxyTest : public test::WorldTest {};

TEST_F(SystemProxyTest, ReadsTheInternetSettings) {
  using namespace os::registry;
  constexpr std::string_view KEY = R"(Software\Microsoft\Windows\CurrentVersion\Internet Settings)";
  struct Case {
    std::optional<Value> enable;
    std::optional<Value> server;
    std::optional<std::string> proxy;
  } cases[] = {
      {Value::dw(1), Value::sz("127.0.0.1:8080"), "http://127.0.0.1:8080"},
      {Value::dw(1), Value::sz("  proxy.lan:3128 \t"), "http://proxy.lan:3128"},
      {Value::dw(1), Value::sz("https://p:1"), "https://p:1"},
      {Value::dw(1), Value::sz("socks://p:1"), std::nullopt},
      {Value::dw(1), Value::sz("ftp=f:21;http=h:80;https=s:443"), "http://s:443"},
      {Value::dw(1), Value::sz("ftp=f:21; HTTP = h:80 ;bad"), "http://h:80"},
      {Value::dw(1), Value::sz("ftp=f:21"), std::nullopt},
      {Value::dw(1), Value::sz("https=;http=h:80"), std::nullopt},
      {Value::dw(1), Value::sz("p roxy:80"), std::nullopt},
      {Value::dw(1), Value::sz("proxy\x01:80"), std::nullopt},
      {Value::dw(1), Value::sz("proxy\xC2\xA0:80"), std::nullopt},
      {Value::dw(1), Value::sz("   "), std::nullopt},
      {Value::dw(0), Value::sz("127.0.0.1:8080"), std::nullopt},
      {Value::dw(2), Value::sz("127.0.0.1:8080"), std::nullopt},
      {Value::sz("1"), Value::sz("127.0.0.1:8080"), std::nullopt},
      {std::nullopt, Value::sz("127.0.0.1:8080"), std::nullopt},
      {Value::dw(1), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    (void)delete_key(Hive::CurrentUser, View::Default, KEY);
    if (c.enable) {
      ASSERT_TRUE(set_value(Hive::CurrentUser, View::Default, KEY, "ProxyEnable", *c.enable));
    }
    if (c.server) {
      ASSERT_TRUE(set_value(Hive::CurrentUser, View::Default, KEY, "ProxyServer", *c.server));
    }
    EXPECT_EQ(env::system_proxy(), c.proxy) << (c.server ? c.server->text : "(none)");
  }
}

// Only scheme and path are pinned, so the host can change without touching this test.
TEST(HttpReport, BuiltInUrlsHaveTheirPaths) {
  auto urls = http::report_urls();
  ASSERT_TRUE(urls.has_value()) << urls.error();
  EXPECT_TRUE(urls->launch.starts_with("https://") && urls->launch.ends_with("/api/launch"));
  EXPECT_TRUE(urls->crash.starts_with("https://") && urls->crash.ends_with("/api/crash"));
  EXPECT_TRUE(urls->logs.starts_with("https://") && urls->logs.ends_with("/v1/logs"));
}

}  // namespace
}  // namespace ruvo
