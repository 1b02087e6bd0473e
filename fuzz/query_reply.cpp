// The game server's information reply: any datagram, and any host name bytes on their own.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "query/query.h"
#include "util/util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto info = ruvo::query::parse_info_reply(bytes)) {
    FUZZ_CHECK(ruvo::util::is_valid_utf8(info->hostname));
    FUZZ_CHECK(ruvo::query::to_json(ruvo::query::ServerStatus{true, info->hostname, 1,
                                                              info->players, info->max_players})
                   .dump()
                   .size() > 0);
  }
  FUZZ_CHECK(ruvo::util::is_valid_utf8(ruvo::query::decode_hostname(bytes)));
  return 0;
}
