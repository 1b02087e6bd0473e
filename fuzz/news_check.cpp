// The signed news: signed with the harness's own key so every input reaches the cleaning;
// what is accepted keeps the limits and offers only allowed links.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "news/news.h"

namespace {

struct Signer {
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
  std::array<std::uint8_t, 32> key{};
  Signer() {
    FUZZ_CHECK(sodium_init() >= 0);
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(11);
    crypto_sign_seed_keypair(key.data(), secret.data(), seed.data());
  }
  std::string sign(std::string_view message) const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret.data());
    std::array<char, sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)>
        text{};
    sodium_bin2base64(text.data(), text.size(), signature.data(), signature.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return text.data();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Signer signer;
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
