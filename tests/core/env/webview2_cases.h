// The system web view runtime's version, as the report reads it from the runtime's client
// key: the first clean "pv" of the current user's, the local machine's 64-bit and its 32-bit
// view. The same cases run against the stand-in registry on Linux and the real one under wine.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "os/registry.h"

namespace ruvo::test {

// The runtime's documented client id.
inline constexpr std::string_view WEBVIEW2_CLIENT_KEY =
    R"(SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5})";
// A client key that is not the runtime's: its version must not be taken for it.
inline constexpr std::string_view OTHER_CLIENT_KEY =
    R"(SOFTWARE\Microsoft\EdgeUpdate\Clients\{F1A8A3B0-2155-4C6E-A3A0-6334505B8A0A})";

// Sets the cases' values, asks `read` and removes them again.
inline void check_webview2_version_cases(const std::function<std::optional<std::string>()>& read) {
  using namespace os::registry;
  struct Case {
    const char* what;
    std::optional<std::string> user, machine64, machine32, other_client;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"only the 32-bit view", std::nullopt, std::nullopt, "120.0.2210.91", std::nullopt, "120.0.2210.91"},
      {"only the 64-bit view", std::nullopt, "121.0.2277.83", std::nullopt, std::nullopt, "121.0.2277.83"},
      {"the user's first", "1.2", "3.4", "5.6", std::nullopt, "1.2"},
      {"the 64-bit view before the 32-bit one", std::nullopt, "3.4", "5.6", std::nullopt, "3.4"},
      {"a place without a clean version is passed", "beta", std::nullopt, "5.6", std::nullopt, "5.6"},
      {"none clean", std::nullopt, "120.0 (x64)", std::nullopt, std::nullopt, std::nullopt},
      {"none at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"another client's version", std::nullopt, std::nullopt, std::nullopt, "119.0.2151.97", std::nullopt},
  };
  const std::tuple<Hive, View, std::string_view> places[] = {{Hive::CurrentUser, View::Default, WEBVIEW2_CLIENT_KEY},
                                                             {Hive::LocalMachine, View::Wow64_64, WEBVIEW2_CLIENT_KEY},
                                                             {Hive::LocalMachine, View::Wow64_32, WEBVIEW2_CLIENT_KEY},
                                                             {Hive::LocalMachine, View::Wow64_32, OTHER_CLIENT_KEY}};
  auto set_places = [&](const Case& c) {
    const std::optional<std::string>* texts[] = {&c.user, &c.machine64, &c.machine32, &c.other_client};
    for (std::size_t i = 0; i < std::size(places); ++i) {
      const auto& [hive, view, key] = places[i];
      if (*texts[i]) {
        ASSERT_TRUE(set_value(hive, view, key, "pv", Value::sz(**texts[i]))) << key;
      } else {
        (void)delete_value(hive, view, key, "pv");
      }
    }
  };
  for (const Case& c : cases) {
    set_places(c);
    EXPECT_EQ(read(), c.expected) << c.what;
  }
  set_places(cases[std::size(cases) - 2]);  // none at all
}

}  // namespace ruvo::test
