// The signed news: signed with the harness's own key so every input reaches the cleaning;
// what is accepted keeps the limits and offers only allowed links.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "news/news.h"
#include "signer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Signer signer(11);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto news = ruvo::news::verify_news(bytes, signer.sign(bytes), signer.key);
  if (news) {
    FUZZ_CHECK(size <= ruvo::news::MAX_NEWS_BYTES);
    FUZZ_CHECK(news->items.size() <= ruvo::news::MAX_NEWS_ITEMS);
    (void)ruvo::news::news_to_json(*news).dump();
  } else {
    FUZZ_CHECK(!std::holds_alternative<ruvo::news::InvalidSignature>(news.error()));
  }
  if (ruvo::news::allowed_link(bytes)) {
    FUZZ_CHECK(bytes.starts_with("https://"));
    FUZZ_CHECK(bytes.find_first_of(" \t\r\n\\") == std::string_view::npos);
    // An at sign or a colon is refused only where it would be user information or a port;
    // "/@player" is an ordinary path.
    const std::string_view rest = bytes.substr(8);
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    FUZZ_CHECK(!host.empty() && host.find_first_of("@:") == std::string_view::npos);
  }
  return 0;
}
