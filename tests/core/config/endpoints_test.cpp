/*
 * Checks how the launcher's server settings are read from TOML text, both the compiled-in text and
 * texts made up for the tests. Parsing gives either a filled record or an error that starts with a
 * fixed prefix, and the tables cover both sides. Where test hooks are compiled in, a last test
 * sets environment variables that may replace the addresses, and removes them again so that later
 * reads return the built-in record.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"

namespace ruvo {
namespace {

// Every read error starts with this, followed by a colon, a blank and the reason.
constexpr std::string_view PREFIX = "config/endpoints.toml is invalid";

TEST(Endpoints, BuiltInTextHasItsFourLines) {
  const std::string_view text = config::builtin_endpoints_text();
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only text up to a line feed becomes a line. If the last line had none, start would stop short
  // of the end and the check after the loop would fail.
  for (std::size_t lf = text.find('\n'); lf != std::string_view::npos;
       lf = text.find('\n', start)) {
    lines.emplace_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  EXPECT_EQ(start, text.size()) << "every line ends with a line feed";
  ASSERT_EQ(lines.size(), 4u);
  // The two addresses are checked by form only, so they can change without touching this test; the
  // port and the flag are fixed exactly.
  EXPECT_TRUE(lines[0].starts_with("files_base = \"https://")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("play_host = \"")) << lines[1];
  EXPECT_EQ(lines[2], "play_port = 7777");
  EXPECT_EQ(lines[3], "block_on_gameplay_mods = false");
}

// The record the launcher runs with is the compiled-in text, read by the same rules as any.
TEST(Endpoints, BuiltInRecordIsTheBuiltInTextRead) {
  const auto builtin = config::endpoints();
  ASSERT_TRUE(builtin.has_value()) << builtin.error();
  EXPECT_EQ(*builtin, config::endpoints_from_toml(config::builtin_endpoints_text()).value());
  EXPECT_TRUE(builtin->files_base.starts_with("https://"));
  // The base must not end in a slash, and the host must be a bare name without scheme, port or
  // path.
  EXPECT_FALSE(builtin->files_base.ends_with("/"));
  EXPECT_FALSE(builtin->play_host.empty());
  EXPECT_EQ(builtin->play_host.find_first_of(":/"), std::string::npos);
  EXPECT_EQ(builtin->play_port, 7777);
  EXPECT_FALSE(builtin->block_on_gameplay_mods);
}

TEST(Endpoints, TextsThatRead) {
  struct Case {
    std::string text;
    config::Endpoints expected;
  };
  const std::string base = "files_base = \"https://f.example\"\nplay_host = \"p.example\"\n";
  // Only block_on_gameplay_mods may be left out, and it is then false. Unknown keys are ignored
  // whatever their type. Keys are case-sensitive, so Play_Port is an unknown key and its text
  // value does no harm. Ports 0 and 65535 are both accepted.
  const std::vector<Case> cases = {
      {base + "play_port = 7777\nblock_on_gameplay_mods = false\n",
       {"https://f.example", "p.example", 7777, false}},
      {base + "play_port = 7777\nblock_on_gameplay_mods = false\nextra = [1, 2]\n",
       {"https://f.example", "p.example", 7777, false}},
      {base + "play_port = 1\n", {"https://f.example", "p.example", 1, false}},
      {base + "play_port = 0\nblock_on_gameplay_mods = true\n",
       {"https://f.example", "p.example", 0, true}},
      {base + "play_port = 65535\nPlay_Port = \"ignored\"\n",
       {"https://f.example", "p.example", 65535, false}},
  };
  for (const Case& c : cases) {
    const auto got = config::endpoints_from_toml(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << "\n" << got.error();
    EXPECT_EQ(*got, c.expected) << c.text;
  }
}

TEST(Endpoints, TextsThatFail) {
  const std::string files = "files_base = \"https://f.example\"\n";
  const std::string host = "play_host = \"p.example\"\n";
  const std::string port = "play_port = 7777\n";
  struct Case {
    std::string text;
    std::string reason_part;
  };
  // Numbers are not converted: a quoted port and 7777.0 fail just like 70000, which is above
  // 65535. The optional flag may be missing, but must be a boolean when given. Rows with an empty
  // reason_part are errors in the TOML itself, where no particular wording is required, since an
  // empty text is found in any message.
  const std::vector<Case> cases = {
      {host + port, "files_base"},
      {files + port, "play_host"},
      {files + host, "play_port"},
      {files + host + "play_port = 70000\n", "play_port"},
      {files + host + "play_port = -1\n", "play_port"},
      {files + host + "play_port = \"7777\"\n", "play_port"},
      {files + host + "play_port = 7777.0\n", "play_port"},
      {files + "play_host = 5\n" + port, "play_host"},
      {files + host + port + "block_on_gameplay_mods = \"no\"\n", "block_on_gameplay_mods"},
      {files + host + port + port, ""},  // a key given twice
      {files + host + "play_port = \n", ""},
      {"", "files_base"},
      // Keys in a sub-table are not top-level keys.
      {"[servers]\n" + files + host + port, "files_base"},
  };
  for (const Case& c : cases) {
    const auto got = config::endpoints_from_toml(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_TRUE(got.error().starts_with(std::string(PREFIX) + ": ")) << got.error();
    // The 2 stands for the colon and the blank, so at least one character of description has to
    // follow.
    EXPECT_GT(got.error().size(), PREFIX.size() + 2) << "the reader's description follows";
    EXPECT_NE(got.error().find(c.reason_part), std::string::npos) << got.error();
  }
}

}  // namespace
}  // namespace ruvo

namespace ruvo {
namespace {

#ifdef RUVO_TEST_HOOKS
TEST(Endpoints, TestHookTakesOnlyLoopbackAddresses) {
  struct Case {
    const char* base;
    const char* host;
    const char* port;
    bool base_taken;
    bool play_taken;
  };
  // The base is judged by itself, while host and port are taken or refused together: a loopback
  // host with port 65536 or "7x" changes neither. The whole host has to match, so a longer name
  // that only begins with a loopback address is refused, as are plain http and a base with a path.
  const Case cases[] = {
      {"https://127.0.0.1:4431", "127.0.0.1", "40001", true, true},
      {"https://localhost:9", "localhost", "0", true, true},
      {"https://files.example.com:443", "play.example.com", "7777", false, false},
      {"http://127.0.0.1:4431", "127.0.0.1", "65536", false, false},
      {"https://127.0.0.1:4431/x", "127.0.0.1", "7x", false, false},
      {"https://127.0.0.1.example.com:1", "10.0.0.1", "1", false, false},
  };
  // Parsed from the text and not taken from endpoints(), which would already reflect any of these
  // variables set outside the test.
  const auto builtin = *config::endpoints_from_toml(config::builtin_endpoints_text());
  for (const Case& c : cases) {
    setenv("RUVO_TEST_FILES_BASE", c.base, 1);
    setenv("RUVO_TEST_PLAY_HOST", c.host, 1);
    setenv("RUVO_TEST_PLAY_PORT", c.port, 1);
    // The variables have to be read on every call; a cached record would fail from the second row
    // on.
    const auto got = config::endpoints();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->files_base, c.base_taken ? std::string(c.base) : builtin.files_base) << c.base;
    EXPECT_EQ(got->play_host, c.play_taken ? std::string(c.host) : builtin.play_host) << c.host;
    if (c.play_taken) {
      EXPECT_EQ(std::to_string(got->play_port), c.port);
    }
  }
  // The environment belongs to the whole process, so leftover values would reach every later call
  // of endpoints().
  unsetenv("RUVO_TEST_FILES_BASE");
  unsetenv("RUVO_TEST_PLAY_HOST");
  unsetenv("RUVO_TEST_PLAY_PORT");
  EXPECT_EQ(*config::endpoints(), builtin);
}
#endif

}  // namespace
}  // namespace ruvo
