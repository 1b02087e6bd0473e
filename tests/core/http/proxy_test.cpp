// The proxy rule through a real tunnelling proxy: from the environment, from the Windows
// setting, and neither when a variable is present but empty.
#include <gtest/gtest.h>

#include "http_fixture.h"
#include "os/registry.h"
#include "util/util.h"

namespace ruvo {
namespace {

using test::ConnectProxy;
using test::HttpServer;
using test::Reply;

// The key under the current user's hive in which Windows keeps the proxy setting.
constexpr std::string_view INTERNET_SETTINGS =
    R"(Software\Microsoft\Windows\CurrentVersion\Internet Settings)";
constexpr std::string_view SYSTEM_PROXY_LINE = "http: using the Windows system proxy";

// Tests set the environment or the registry first and fetch afterwards, then read the outcome from
// the proxy's request lines and the launcher's log.
class ProxyTest : public test::HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    http::forget_system_proxy_logged();  // logged once per process: as the first of one
    server.serve("/client/manifest.json", Reply{.body = "signed"});
  }
  // Writes both values, the switch and the address, since Windows treats ProxyServer as in force
  // only while ProxyEnable is 1.
  void set_system_proxy(const std::string& text) {
    using namespace os::registry;
    ASSERT_TRUE(set_value(Hive::CurrentUser, View::Default, INTERNET_SETTINGS, "ProxyEnable",
                          Value::dw(1)));
    ASSERT_TRUE(set_value(Hive::CurrentUser, View::Default, INTERNET_SETTINGS, "ProxyServer",
                          Value::sz(text)));
  }
  // Builds a new client on every call, so a fetch goes by the variables and registry values of
  // that moment.
  os::IoResult<std::string> fetch_manifest() {
    auto client = http::files_client(server.base_url());
    if (!client) return std::unexpected(client.error());
    return http::get_client_file(*client, "manifest.json");
  }
  // An HTTPS request through a proxy shows it only the server's host and port, never the path.
  std::string tunnel_line() const {
    return "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1";
  }
  std::size_t system_proxy_lines() const {
    std::size_t count = 0;
    for (const auto& line : util::collect_lines(log_text())) {
      // Compares the end of the line, so whatever the log puts before the message does not matter.
      if (line.ends_with(SYSTEM_PROXY_LINE)) ++count;
    }
    return count;
  }

  HttpServer server;
  ConnectProxy proxy;
};

TEST_F(ProxyTest, EnvironmentProxyTunnelsTheRequest) {
  world.set_env("HTTPS_PROXY", proxy.url());
  auto got = fetch_manifest();
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, "signed");
  const auto lines = proxy.request_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], tunnel_line());
  // The request was tunnelled, not answered by the proxy: the server itself saw it.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ProxyTest, WindowsProxyServesHttpsAndIsLoggedOnce) {
  set_system_proxy("127.0.0.1:" + std::to_string(proxy.port()));
  // The setting is written without a scheme, yet the builder yields the proxy's full URL. This
  // call and the three fetches below all use the setting, but the log may mention it only once.
  EXPECT_EQ(http::client_builder().proxy, proxy.url());
  for (int i = 0; i < 3; ++i) {
    auto got = fetch_manifest();
    ASSERT_TRUE(got.has_value()) << got.error().text();
  }
  const auto lines = proxy.request_lines();
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_EQ(line, tunnel_line());
  EXPECT_EQ(system_proxy_lines(), 1u);
}

TEST_F(ProxyTest, EmptyVariableStillOverridesTheWindowsProxy) {
  set_system_proxy("127.0.0.1:" + std::to_string(proxy.port()));
  // Present but empty is not the same as absent: it still keeps the Windows proxy from being used,
  // so the request goes direct and nothing is logged.
  world.set_env("https_proxy", "");
  EXPECT_FALSE(http::client_builder().proxy.has_value());
  auto got = fetch_manifest();
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_TRUE(proxy.request_lines().empty());
  EXPECT_EQ(system_proxy_lines(), 0u);
}

TEST_F(ProxyTest, UnusableWindowsProxyIsIgnoredSilently) {
  // The bracket is never closed, so no host can be read from it. The client must then do without a
  // proxy instead of failing, and must not log that it uses one.
  set_system_proxy("https://[not-an-address/");
  EXPECT_FALSE(http::client_builder().proxy.has_value());
  auto got = fetch_manifest();
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(system_proxy_lines(), 0u);
}

}  // namespace
}  // namespace ruvo
