// The client's crash log: every entry, its kind, key and fields, the pending order and the
// byte cuts, over any text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "crash/log_reader.h"
#include "util/util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entries = ruvo::crash::parse_log(text);
  for (const auto& entry : entries) {
    (void)ruvo::crash::kind(entry);
    (void)ruvo::crash::kind_rank(entry);
    (void)ruvo::crash::is_real_crash(entry);
    (void)ruvo::crash::entry_key(entry);
    const auto fields = ruvo::crash::entry_fields(entry.text);
    FUZZ_CHECK(fields.patchset.size() <= 16);
    if (fields.safe_level) FUZZ_CHECK(*fields.safe_level <= 2);
  }
  const auto pending = ruvo::crash::sort_pending(entries);
  FUZZ_CHECK(pending.size() <= entries.size());
  if (!entries.empty()) (void)ruvo::crash::entries_after(entries, entries.front().ts);

  // The cuts keep whole characters of a valid text.
  const std::size_t max = size / 3;
  const std::string head = ruvo::crash::head_bytes(text, max);
  const std::string tail = ruvo::crash::tail_bytes(text, max);
  FUZZ_CHECK(head.size() <= max && tail.size() <= max);
  FUZZ_CHECK(text.starts_with(head) && text.ends_with(tail));
  if (ruvo::util::is_valid_utf8(text)) {
    FUZZ_CHECK(ruvo::util::is_valid_utf8(head) && ruvo::util::is_valid_utf8(tail));
    FUZZ_CHECK(ruvo::util::is_valid_utf8(ruvo::crash::tail_lines(text, 3, max)));
  }
  (void)ruvo::crash::trim_end(text);
  return 0;
}
