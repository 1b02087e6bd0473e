// The news that the file server publishes (news.json): notices, update notes, an optional
// maintenance notice and up to four outside links.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ruvo::news {

enum class NewsKind : std::uint8_t { notice, update };

struct NewsItem {
  std::string date;  // free text
  NewsKind kind = NewsKind::notice;
  std::string title;
  std::string body;
  std::optional<std::string> author;
  friend bool operator==(const NewsItem&, const NewsItem&) = default;
};

struct Maintenance {
  std::string until;  // "HH:MM", checked by the news verifier
  std::string message;
  friend bool operator==(const Maintenance&, const Maintenance&) = default;
};

// Outside links (URLs); absent when missing, null or refused by the allow-list.
struct Links {
  std::optional<std::string> discord;
  std::optional<std::string> home;
  std::optional<std::string> rules;
  std::optional<std::string> forum;
  friend bool operator==(const Links&, const Links&) = default;
};

struct News {
  std::uint64_t version = 0;
  std::vector<NewsItem> items;  // server order
  std::optional<Maintenance> maintenance;
  Links links;
  friend bool operator==(const News&, const News&) = default;
};

// Reads news.json; the error text ends with " at line L column C".
std::expected<News, std::string> news_from_json(std::string_view bytes);

// The form handed to the interface: members in declaration order, every member present,
// absent values as null, kinds as their texts.
nlohmann::ordered_json news_to_json(const News& news);
nlohmann::ordered_json links_to_json(const Links& links);

}  // namespace ruvo::news

// ---- Signature check, cleaning and the link allow-list ----
#include <array>
#include <variant>

namespace ruvo::http {
struct FilesClient;
}

namespace ruvo::news {

struct TooLarge {
  friend bool operator==(const TooLarge&, const TooLarge&) = default;
};
struct InvalidSignature {
  friend bool operator==(const InvalidSignature&, const InvalidSignature&) = default;
};
struct InvalidJson {
  std::string text;
  friend bool operator==(const InvalidJson&, const InvalidJson&) = default;
};
struct TooManyItems {
  friend bool operator==(const TooManyItems&, const TooManyItems&) = default;
};
struct InvalidMaintenance {
  friend bool operator==(const InvalidMaintenance&, const InvalidMaintenance&) = default;
};
using NewsError = std::variant<TooLarge, InvalidSignature, InvalidJson, TooManyItems,
                               InvalidMaintenance>;

inline constexpr std::size_t MAX_NEWS_BYTES = 65'536;
inline constexpr std::size_t MAX_NEWS_ITEMS = 30;

// The stored news key (deploy/news.pub).
std::string_view builtin_key_text();
// The stored key, trimmed and decoded; a text that is not Base64 of 32 bytes stops the
// program ("news key is base64", "news key is 32 bytes"). A test build takes
// RUVO_TEST_NEWS_KEY (Base64) instead when it is set.
std::array<std::uint8_t, 32> builtin_key();

// Signature over the bytes as received (strict Ed25519), then parse_news.
std::expected<News, NewsError> verify_news(std::string_view bytes, std::string_view signature,
                                           const std::array<std::uint8_t, 32>& key);
// Reads and cleans: item count, maintenance time, authors, links.
std::expected<News, NewsError> parse_news(std::string_view bytes);

// The hosts news links may point to (deploy/link_hosts.toml).
struct LinkHosts {
  std::string service_domain;    // and every subdomain of it
  std::string chat_web_host;     // exactly
  std::string chat_invite_host;  // exactly
};
std::string_view builtin_link_hosts_text();
// Read once; a broken file stops the program.
const LinkHosts& link_hosts();
// "https://" exactly, no blanks, controls or '\', no user information or port, and an
// allowed host (ASCII case ignored).
bool allowed_link(std::string_view url);

// news.json (at most 65,537 bytes) and news.json.sig (1,024) from the file server, verified
// with the built-in key. Any failure is no news; nothing is logged.
std::optional<News> fetch_news(const http::FilesClient& client);
// The same from the built-in endpoints' file server.
std::optional<News> fetch_news();

}  // namespace ruvo::news
