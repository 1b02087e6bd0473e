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
  const bool allowed = ruvo::news::allowed_link(bytes);
  if (allowed)
    FUZZ_CHECK(bytes.starts_with("https://") &&
               bytes.find_first_of(" \t\r\n\\@") == std::string_view::npos);
  return 0;
}
