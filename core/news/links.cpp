// The hosts that news links may point to.
#include <toml++/toml.h>

#include <cstdio>
#include <cstdlib>

#include "log/log.h"
#include "news/news.h"
#include "util/util.h"

namespace ruvo::news {

namespace {

[[noreturn]] void build_defect(const std::string& text) {
  log::log(text);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::abort();
}

LinkHosts read_link_hosts() {
  try {
    const toml::table table = toml::parse(builtin_link_hosts_text(), std::string_view("deploy/link_hosts.toml"));
    LinkHosts hosts;
    const auto take = [&](std::string_view key, std::string& out) {
      const auto* value = table.get_as<std::string>(key);
      // Empty text counts as missing: an empty service_domain would turn the subdomain test in
      // allowed_link into "ends with a dot". build_defect does not return, so value is non-null
      // below.
      if (value == nullptr || value->get().empty()) {
        build_defect("deploy/link_hosts.toml: missing text `" + std::string(key) + "`");
      }
      out = util::ascii_lowercase(value->get());
    };
    take("service_domain", hosts.service_domain);
    take("chat_web_host", hosts.chat_web_host);
    take("chat_invite_host", hosts.chat_invite_host);
    return hosts;
  } catch (const std::exception& e) {
    build_defect(std::string("deploy/link_hosts.toml is invalid: ") + e.what());
  }
}

bool is_refused_char(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  // Browsers read '\' as '/' in such URLs, so the host they open could differ from the one cut out
  // in allowed_link.
  if (c <= 0x20 || c == 0x7F || c == '\\') return true;
  // U+0080 to U+009F are the byte pair C2 80 to C2 9F in UTF-8; the length test keeps a final C2
  // from reading past the end.
  return c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

}  // namespace

const LinkHosts& link_hosts() {
  static const LinkHosts hosts = read_link_hosts();
  return hosts;
}

bool allowed_link(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return false;
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (is_refused_char(url, i)) return false;
  }
  const std::string_view rest = url.substr(scheme.size());
  const std::string_view raw_host = rest.substr(0, rest.find_first_of("/?#"));
  // With "a@b" the real host is b, so '@' is refused rather than parsed; ':' rules out ports.
  if (raw_host.empty() || raw_host.find_first_of("@:") != std::string_view::npos) return false;
  const std::string host = util::ascii_lowercase(raw_host);
  const LinkHosts& allowed = link_hosts();
  // The added dot limits the suffix match to real subdomains: for service_domain "a.b", "x.a.b"
  // passes and "xa.b" does not.
  return host == allowed.service_domain || host.ends_with("." + allowed.service_domain) ||
         host == allowed.chat_web_host || host == allowed.chat_invite_host;
}

}  // namespace ruvo::news
