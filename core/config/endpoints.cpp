#include <fmt/format.h>

#include <toml++/toml.h>

#include <charconv>

#include "config/config.h"
#include "util/util.h"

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
  if (port_value == nullptr || port_value->get() < 0 || port_value->get() > 65535) {
    return std::unexpected(invalid("`play_port` must be an integer from 0 to 65535"));
  }
  out.play_port = static_cast<std::uint16_t>(port_value->get());

  if (const toml::node* block = table.get("block_on_gameplay_mods")) {
    const auto* flag = block->as_boolean();
    if (flag == nullptr) {
      return std::unexpected(invalid("`block_on_gameplay_mods` must be a boolean"));
    }
    out.block_on_gameplay_mods = flag->get();
  }
  return out;
}

#ifdef RUVO_TEST_HOOKS
bool loopback_host(std::string_view host) {
  return host == "localhost" || host == "[::1]" || host == "::1" || host.starts_with("127.");
}

// "https://host[:port]" or "http://host[:port]" with a loopback host and nothing after it.
bool loopback_base(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) rest = url.substr(8);
  else if (url.starts_with("http://")) rest = url.substr(7);
  else return false;
  if (rest.find('/') != std::string_view::npos) return false;
  std::string_view host = rest;
  if (host.starts_with('[')) host = host.substr(0, host.find(']') + 1);
  else host = host.substr(0, host.find(':'));
  return loopback_host(host);
}

// Test builds: RUVO_TEST_FILES_BASE, RUVO_TEST_PLAY_HOST and RUVO_TEST_PLAY_PORT point the
// endpoints at loopback servers; a value that is not loopback is ignored (the log module
// sits above this one).
void apply_test_endpoints(Endpoints& out) {
  if (auto base = util::env_var("RUVO_TEST_FILES_BASE"); base && !base->empty()) {
    if (loopback_base(*base)) out.files_base = *base;
  }
  if (auto host = util::env_var("RUVO_TEST_PLAY_HOST"); host && !host->empty()) {
    if (loopback_host(*host)) out.play_host = *host;
  }
  if (auto port = util::env_var("RUVO_TEST_PLAY_PORT"); port && !port->empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (ec == std::errc() && end == port->data() + port->size() && value <= 65535)
      out.play_port = static_cast<std::uint16_t>(value);
  }
}
#endif

}  // namespace

std::expected<Endpoints, std::string> endpoints_from_toml(std::string_view text) {
  try {
    const toml::table table = toml::parse(text, std::string_view("config/endpoints.toml"));
    return read_table(table);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    return std::unexpected(invalid(
        fmt::format("{} at line {}, column {}", e.description(), where.line, where.column)));
  } catch (const std::exception& e) {
    return std::unexpected(invalid(e.what()));
  }
}

std::expected<Endpoints, std::string> endpoints() {
  auto out = endpoints_from_toml(builtin_endpoints_text());
#ifdef RUVO_TEST_HOOKS
  if (out) apply_test_endpoints(*out);
#endif
  return out;
}

}  // namespace ruvo::config
