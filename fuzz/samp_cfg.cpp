// sa-mp.cfg: the frame limit read from any bytes, and the rewrite of its lines, after which
// the file reads the new limit.
#include "client/samp_cfg.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "util/util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::uint32_t fps = ruvo::client::fps_limit_of(text);
  FUZZ_CHECK(fps == 30 || fps == 60);
  if (!ruvo::util::is_valid_utf8(text)) return 0;

  // As the rewrite of the file does: a byte-order mark is no part of the first line's key,
  // and it stays in front.
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  const std::string_view mark = text.starts_with(BOM) ? BOM : std::string_view();
  const std::vector<std::string> lines = ruvo::util::collect_lines(text.substr(mark.size()));
  for (const std::uint32_t want : {30u, 60u}) {
    bool found = false;
    auto rewritten =
        ruvo::client::rewrite_fpslimit_lines(lines, "fpslimit=" + std::to_string(want), found);
    if (!found) rewritten.push_back("fpslimit=" + std::to_string(want));
    std::string out(mark);
    for (const auto& line : rewritten) out += line + "\r\n";
    FUZZ_CHECK(ruvo::client::fps_limit_of(out) == want);
  }
  return 0;
}
