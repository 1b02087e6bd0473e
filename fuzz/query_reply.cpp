// The game server's information reply: any datagram, and any host name bytes on their own.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "check.h"
#include "query/query.h"
#include "util/util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto info = ruvo::query::parse_info_reply(bytes)) {
    FUZZ_CHECK(ruvo::util::is_valid_utf8(info->hostname));
    // The page reads the name back from the status's JSON text: it must come back whole.
    const std::string text = ruvo::query::to_json(ruvo::query::ServerStatus{
                                 true, info->hostname, 1, info->players, info->max_players})
                                 .dump();
    const auto read_back = nlohmann::json::parse(text, nullptr, false);
    FUZZ_CHECK(!read_back.is_discarded() && read_back.value("hostname", std::string()) == info->hostname);
  }
  FUZZ_CHECK(ruvo::util::is_valid_utf8(ruvo::query::decode_hostname(bytes)));
  return 0;
}
