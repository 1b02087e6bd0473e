/*
 * Turns the TOML text of the server endpoints into an `Endpoints` value, or into one error text
 * with a common prefix. The text is parsed into a table, whose keys are then checked one after
 * another, so the first bad key decides the message. In builds with RUVO_TEST_HOOKS, `endpoints`
 * afterwards lets environment variables redirect the result, to loopback hosts alone.
 */
#include <fmt/format.h>

#include <toml++/toml.h>

#include "config/config.h"
#include "os/env.h"

#include <charconv>

namespace ruvo::config {

namespace {

std::string invalid(std::string_view reason) {
  return fmt::format("config/endpoints.toml is invalid: {}", reason);
}

std::expected<std::string, std::string> required_string(const toml::table& table,
                                                         std::string_view key) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return std::unexpected(invalid(fmt::format("missing key `{}`", key)));
  const auto* value = node->as_string();
  if (value == nullptr) return std::unexpected(invalid(fmt::format("`{}` must be a string", key)));
  return value->get();
}

std::expected<Endpoints, std::string> read_table(const toml::table& table) {
  Endpoints out;
  auto files_base = required_string(table, "files_base");
  if (!files_base) return std::unexpected(files_base.error());
  out.files_base = std::move(*files_base);
  auto play_host = required_string(table, "play_host");
  if (!play_host) return std::unexpected(play_host.error());
  out.play_host = std::move(*play_host);

  const toml::node* port = table.get("play_port");
  if (port == nullptr) return std::unexpected(invalid("missing key `play_port`"));
  const auto* port_value = port->as_integer();
  // The range is checked on the 64-bit TOML integer, before narrowing: 70000 cast straight to 16
  // bits would become 4464. Zero passes.
  if (port_value == nullptr || port_value->get() < 0 || port_value->get() > 65535) {
    return std::unexpected(invalid("`play_port` must be an integer from 0 to 65535"));
  }
  out.play_port = static_cast<std::uint16_t>(port_value->get());

  // Optional, unlike the keys above: an absent key leaves the default false, while a value of
  // another type is still an error.
  if (const toml::node* block = table.get("block_on_gameplay_mods")) {
    const auto* flag = block->as_boolean();
    if (flag == nullptr) {
      return std::unexpected(invalid("`block_on_gameplay_mods` must be a boolean"));
    }
    out.block_on_gameplay_mods = flag->get();
  }
  return out;
}

}  // namespace

std::expected<Endpoints, std::string> endpoints_from_toml(std::string_view text) {
  try {
    const toml::table table = toml::parse(text, std::string_view("config/endpoints.toml"));
    return read_table(table);
  } catch (const toml::parse_error& e) {
    // toml::parse_error derives from std::exception, so this handler has to stay ahead of the
    // general one to keep the position in the message.
    const auto& where = e.source().begin;
    return std::unexpected(invalid(
        fmt::format("{} at line {}, column {}", e.description(), where.line, where.column)));
  } catch (const std::exception& e) {
    return std::unexpected(invalid(e.what()));
  }
}

#ifdef RUVO_TEST_HOOKS
namespace {

bool loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

// "https://127.0.0.1:PORT" and the like, nothing after the port.
bool loopback_base(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return false;
  url.remove_prefix(scheme.size());
  const auto colon = url.rfind(':');
  if (colon == std::string_view::npos || !loopback_host(url.substr(0, colon))) return false;
  const std::string_view port = url.substr(colon + 1);
  // Digits to the very end also rule out a path or a trailing slash, which `files_base` must not
  // have.
  return !port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos;
}

// Test builds: RUVO_TEST_FILES_BASE and RUVO_TEST_PLAY_HOST / RUVO_TEST_PLAY_PORT point the
// endpoints at loopback servers; any other address is ignored.
void apply_test_endpoints(Endpoints& out) {
  if (const auto base = os::env::get("RUVO_TEST_FILES_BASE"); base && loopback_base(*base)) {
    out.files_base = *base;
  }
  const auto host = os::env::get("RUVO_TEST_PLAY_HOST");
  const auto port = os::env::get("RUVO_TEST_PLAY_PORT");
  if (host && port && loopback_host(*host)) {
    std::uint16_t value = 0;
    const std::string_view text(*port);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The port text must be used up and fit 16 bits: "80x" stops early and "70000" is out of
    // range, and either leaves host and port as they were.
    if (ec == std::errc{} && end == text.data() + text.size()) {
      out.play_host = *host;
      out.play_port = value;
    }
  }
}

}  // namespace
#endif

std::expected<Endpoints, std::string> endpoints() {
  auto out = endpoints_from_toml(builtin_endpoints_text());
#ifdef RUVO_TEST_HOOKS
  if (out) apply_test_endpoints(*out);
#endif
  return out;
}

}  // namespace ruvo::config
