// The news signature, the cleaning of an accepted news and its fetch.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "config/config.h"
#include "http/http.h"
#include "log/log.h"
#include "manifest/manifest.h"
#include "news/news.h"
#include "util/util.h"

namespace ruvo::news {

namespace {

// For faults in the built-in key, which no input can repair: the process ends instead of going on
// without a usable key.
[[noreturn]] void build_defect(const char* text) {
  log::log(text);
  std::fprintf(stderr, "%s\n", text);
  std::abort();
}

using Key = std::array<std::uint8_t, 32>;

#ifdef RUVO_TEST_HOOKS
// Gives nullopt for a bad key where builtin_key would abort, so that a mistyped override is only
// logged and the built-in key is used.
std::optional<Key> decode_key(std::string_view text) {
  const auto bytes = manifest::decode_base64(util::trim(text));
  if (!bytes || bytes->size() != 32) return std::nullopt;
  Key key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}
#endif

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "HH:MM", 00:00 to 23:59, nothing around it.
bool is_time_of_day(std::string_view text) {
  // The length test comes first because the digit tests below index up to text[4]. "7:30" fails
  // here, having four characters.
  if (text.size() != 5 || text[2] != ':') return false;
  if (!is_digit(text[0]) || !is_digit(text[1]) || !is_digit(text[3]) || !is_digit(text[4])) {
    return false;
  }
  const int hours = (text[0] - '0') * 10 + (text[1] - '0');
  const int minutes = (text[3] - '0') * 10 + (text[4] - '0');
  // Hours and minutes have separate limits: "23:59" passes, while "24:00" and "12:60" fail.
  return hours <= 23 && minutes <= 59;
}

// U+0000..U+001F, U+007F..U+009F (C2 80..C2 9F in UTF-8).
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which is one per character
  // in valid text. A three-byte Hangul syllable counts once, so the limit of 24 in clean_author
  // allows 72 bytes of them.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// An unusable author is dropped, not reported, so the item itself stays.
void clean_author(std::optional<std::string>& author) {
  if (!author) return;
  const std::string_view trimmed = util::trim(*author);
  if (trimmed.empty() || scalar_count(trimmed) > 24 || has_control(trimmed)) {
    author.reset();
    return;
  }
  // The trimmed view looks into author's own text, so a separate string is built before that text
  // is replaced.
  author = std::string(trimmed);
}

void clean_link(std::optional<std::string>& link) {
  if (link && !allowed_link(*link)) link.reset();
}

}  // namespace

// Returns the 32-byte key that fetch_news hands to verify_news. With the test hooks compiled in, a
// non-empty, well-formed environment value takes precedence.
Key builtin_key() {
#ifdef RUVO_TEST_HOOKS
  if (const auto value = util::env_var("RUVO_TEST_NEWS_KEY"); value && !value->empty()) {
    if (const auto key = decode_key(*value)) return *key;
    log::log("news: RUVO_TEST_NEWS_KEY is not a Base64 key; ignored");
  }
#endif
  const auto bytes = manifest::decode_base64(util::trim(builtin_key_text()));
  if (!bytes) build_defect("news key is base64");
  if (bytes->size() != 32) build_defect("news key is 32 bytes");
  Key key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// The order matters: size first, then the signature over the exact bytes received, and only then
// the JSON. Reformatting the text before this call would make the signature fail.
std::expected<News, NewsError> verify_news(std::string_view bytes, std::string_view signature,
                                           const Key& key) {
  if (bytes.size() > MAX_NEWS_BYTES) return std::unexpected(TooLarge{});
  const auto decoded = manifest::decode_base64(util::trim(signature));
  if (!decoded || decoded->size() != 64) return std::unexpected(InvalidSignature{});
  if (!manifest::ed25519_verify(bytes, *decoded, key)) return std::unexpected(InvalidSignature{});
  return parse_news(bytes);
}

// Repeats the size check because it can be called without verify_news. A broken structure, too
// many items or a bad maintenance time reject the whole news, while a bad author or link only
// clears that field.
std::expected<News, NewsError> parse_news(std::string_view bytes) {
  if (bytes.size() > MAX_NEWS_BYTES) return std::unexpected(TooLarge{});
  auto news = news_from_json(bytes);
  if (!news) return std::unexpected(InvalidJson{std::move(news.error())});
  if (news->items.size() > MAX_NEWS_ITEMS) return std::unexpected(TooManyItems{});
  if (news->maintenance && !is_time_of_day(news->maintenance->until)) {
    return std::unexpected(InvalidMaintenance{});
  }
  for (NewsItem& item : news->items) clean_author(item.author);
  clean_link(news->links.discord);
  clean_link(news->links.home);
  clean_link(news->links.rules);
  clean_link(news->links.forum);
  return std::move(*news);
}

// Every failure becomes nullopt, so the caller cannot tell a failed download from a rejected
// signature; the NewsError is dropped here.
std::optional<News> fetch_news(const http::FilesClient& client) {
  const auto bytes = http::get_launcher_file(client, "news.json", MAX_NEWS_BYTES + 1);
  if (!bytes) return std::nullopt;
  const auto signature = http::get_launcher_file(client, "news.json.sig", 1024);
  // The signature arrives as raw bytes and must be valid UTF-8 before it is handled as text.
  if (!signature || !util::is_valid_utf8(*signature)) return std::nullopt;
  auto news = verify_news(*bytes, *signature, builtin_key());
  if (!news) return std::nullopt;
  return std::move(*news);
}

std::optional<News> fetch_news() {
  const auto endpoints = config::endpoints();
  if (!endpoints) return std::nullopt;
  const auto client = http::files_client(endpoints->files_base);
  if (!client) return std::nullopt;
  return fetch_news(*client);
}

}  // namespace ruvo::news
