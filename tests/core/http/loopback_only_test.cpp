// A test build reaches nothing but loopback: a host of a URL or of a proxy that is not
// loopback is refused before libcurl looks it up, with the failure of a look-up, naming it.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "config/config.h"
#include "http_fixture.h"
#include "http/transport.h"
#include "support/lookup_counter.h"

namespace ruvo {
namespace {

using fault::FaultTag;
using test::ConnectProxy;
using test::fault_of;
using test::HttpServer;
using test::Reply;

// Host only, so the cases can add a scheme and port as they need. Names under .test are reserved
// and belong to no real host.
constexpr std::string_view OUTSIDE_PROXY = "proxy.example.test";

// The server answers directly and the proxy tunnels to it, both on loopback. Their request counts,
// with the list of looked-up names, show which way a request took or that it went nowhere.
class LoopbackOnlyTest : public test::HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    server.serve("/file", Reply{.body = "direct"});
  }

  // The error's text names the host as refused, and says what a failed look-up says.
  static void expect_refused(const os::IoResult<std::string>& got, std::string_view host,
                             std::string_view cause) {
    // A fatal assertion leaves only this helper, not the calling test, so a loop over cases goes
    // on to the next one.
    ASSERT_FALSE(got.has_value()) << host;
    const os::IoError& error = got.error();
    ASSERT_TRUE(error.net.has_value()) << error.text();
    EXPECT_EQ(fault_of(error).tag, FaultTag::Dns) << error.text();
    EXPECT_TRUE(error.text().starts_with(cause)) << error.text();
    EXPECT_NE(error.text().find("\"" + std::string(host) + "\" is not a loopback host"),
              std::string::npos)
        << error.text();
  }

  HttpServer server;
  ConnectProxy proxy;
};

TEST_F(LoopbackOnlyTest, AHostThatIsNotLoopbackIsRefusedUnasked) {
  // libcurl on its own looks the name up, and the counting sees it.
  const auto before = test::looked_up_names();
  {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    ASSERT_TRUE(easy);
    const std::string url = "http://" + test::UNRESOLVABLE_HOST + "/";
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    EXPECT_EQ(curl_easy_perform(easy.get()), CURLE_COULDNT_RESOLVE_HOST);
  }
  const auto asked = test::looked_up_names();
  // This is the control for the rest of the test. Unless the counter is seen to grow by one here,
  // finding it unchanged at the end would prove nothing.
  ASSERT_EQ(asked.size(), before.size() + 1);
  EXPECT_EQ(asked.back(), test::UNRESOLVABLE_HOST);

  // The service's own hosts, which a test that forgot its loopback endpoints would ask for,
  // and any other host, name or address.
  const auto service = config::endpoints_from_toml(config::builtin_endpoints_text());
  ASSERT_TRUE(service.has_value()) << service.error();
  const std::pair<std::string, std::string> cases[] = {
      {service->files_base + "/client/manifest.json", service->files_base.substr(8)},
      {"https://" + service->play_host + ":7777/", service->play_host},
      {"http://" + test::UNRESOLVABLE_HOST + "/", test::UNRESOLVABLE_HOST},
      {"https://10.0.0.1:1/", "10.0.0.1"},
      {"https://[2001:db8::1]:1/", "2001:db8::1"},
      {"https://localhost.:1/", "localhost."},
  };
  for (const auto& [url, host] : cases) {
    SCOPED_TRACE(url);
    expect_refused(http::download_url(url, 5), host,
                   "dns error: failed to lookup address information: ");
  }
  // Compared once after all cases: not one of them may have added a name to the list.
  EXPECT_EQ(test::looked_up_names(), asked);
}

// One GET through the transport with the client's proxy (the Windows setting's place), the
// body or the error as the requests of the module give it.
os::IoResult<std::string> fetch(const std::string& url, std::optional<std::string> client_proxy) {
  // The proxy is put straight into the configuration, so no registry value is needed to play the
  // Windows setting.
  const http::Client client{http::ClientConfig{.proxy = std::move(client_proxy),
                                               .total_timeout = std::chrono::seconds(5)}};
  http::detail::Request request;
  request.url = url;
  std::string body;
  // The body arrives in chunks through the callback, which collects them and asks for more each
  // time; the return value carries only the head or the failure.
  const auto head = http::detail::exchange(
      client, request, {},
      [&body](std::string_view chunk) -> os::IoResult<http::detail::Next> {
        body += chunk;
        return http::detail::Next::Continue;
      });
  if (head) return body;
  // With no answer at all, the transport's error is turned into the text and fault that
  // expect_refused checks. Any other failure becomes a plain "broken answer", which matches none
  // of the expected texts.
  if (const auto* none = std::get_if<http::detail::NoAnswer>(&head.error())) {
    return std::unexpected(http::error_text(none->error));
  }
  return std::unexpected(os::IoError::from_kind(os::ErrorKind::Other, "broken answer"));
}

TEST_F(LoopbackOnlyTest, AProxyThatIsNotLoopbackIsRefusedUnlessNoProxySkipsIt) {
  const std::string outside = "http://" + std::string(OUTSIDE_PROXY) + ":3128";
  enum class Way { refused, direct, tunnelled };
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> client_proxy;
    Way way;
  };
  const Case cases[] = {
      {"https_proxy", {{"https_proxy", outside}}, std::nullopt, Way::refused},
      {"HTTPS_PROXY without a scheme", {{"HTTPS_PROXY", std::string(OUTSIDE_PROXY) + ":3128"}},
       std::nullopt, Way::refused},
      {"ALL_PROXY", {{"ALL_PROXY", outside}}, std::nullopt, Way::refused},
      {"an empty https_proxy counts as unset", {{"https_proxy", ""}, {"HTTPS_PROXY", outside}},
       std::nullopt, Way::refused},
      {"the client's proxy", {}, std::string(OUTSIDE_PROXY) + ":3128", Way::refused},
      {"no_proxy of other hosts", {{"https_proxy", outside}, {"no_proxy", "10.0.0.0/8,.example.test"}},
       std::nullopt, Way::refused},
      {"an empty no_proxy counts as unset", {{"https_proxy", outside}, {"no_proxy", ""}, {"NO_PROXY", "*"}},
       std::nullopt, Way::direct},
      {"no_proxy *", {{"https_proxy", outside}, {"no_proxy", "*"}}, std::nullopt, Way::direct},
      {"no_proxy of the network", {{"https_proxy", outside}, {"no_proxy", "10.0.0.0/8, 127.0.0.0/8"}},
       std::nullopt, Way::direct},
      {"NO_PROXY of the address", {{"HTTPS_PROXY", outside}, {"NO_PROXY", "localhost,127.0.0.1"}},
       std::nullopt, Way::direct},
      {"no_proxy of the client's proxy too", {{"no_proxy", "127.0.0.1"}}, outside, Way::direct},
      {"a loopback proxy", {{"https_proxy", proxy.url()}}, std::nullopt, Way::tunnelled},
      {"a loopback client proxy", {}, proxy.url(), Way::tunnelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::trust_test_ca(world);
    // A case only adds variables, so its outcome depends on none being left from the case before;
    // "a loopback client proxy" sets none at all.
    for (const auto& [name, value] : c.env) world.set_env(name, value);
    // The counters run on through the whole table, so each case is judged by what it adds to them.
    const auto asked = test::looked_up_names();
    const auto requests = server.requests().size();
    const auto tunnels = proxy.request_lines().size();

    const auto got = fetch(server.base_url() + "/file", c.client_proxy);
    if (c.way == Way::refused) {
      expect_refused(got, OUTSIDE_PROXY, "dns error: failed to lookup proxy address: ");
      EXPECT_EQ(server.requests().size(), requests);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(*got, "direct");
      // Direct and tunnelled requests both reach the server once and bring the same body; only the
      // proxy's count below tells them apart.
      EXPECT_EQ(server.requests().size(), requests + 1);
    }
    EXPECT_EQ(proxy.request_lines().size(), tunnels + (c.way == Way::tunnelled ? 1 : 0));
    EXPECT_EQ(test::looked_up_names(), asked);
  }
}

}  // namespace
}  // namespace ruvo
