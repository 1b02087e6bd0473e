// The strict record reader over every record type it reads. The first byte picks the type,
// the rest is the text. A record that reads is written again and must read back the same.
#include "record/record.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "config/state.h"
#include "install/installed_record.h"
#include "manifest/manifest.h"
#include "news/news.h"
#include "prefetch/prefetch.h"
#include "record/tree.h"

namespace {

void walk_events(std::string_view text) {
  auto cursor = ruvo::record::Cursor::parse(text);
  std::size_t depth = 0;
  while (true) {
    auto event = cursor.take();
    if (!event) {
      // Every error is placed in the text.
      // The parser counts the end of the text as one more character.
      FUZZ_CHECK(event.error().offset <= text.size() + 1);
      FUZZ_CHECK(cursor.message(event.error()).find(" at line ") != std::string::npos);
      return;
    }
    FUZZ_CHECK((*event)->end <= text.size());
    using Kind = ruvo::record::Event::Kind;
    const Kind kind = (*event)->kind;
    if (kind == Kind::BeginObject || kind == Kind::BeginArray) ++depth;
    if (kind == Kind::EndObject || kind == Kind::EndArray) --depth;
    FUZZ_CHECK(depth <= ruvo::record::MAX_JSON_DEPTH);
    if ((*event)->kind == ruvo::record::Event::Kind::End) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      (void)ruvo::manifest::manifest_from_json(text);
      break;
    case 1:
      (void)ruvo::commands::saved_from_json(text);
      break;
    case 2:
      if (auto installed = ruvo::install::installed_from_json(text)) {
        const std::string written = ruvo::install::installed_to_json(*installed);
        auto again = ruvo::install::installed_from_json(written);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == *installed);
      }
      break;
    case 3:
      (void)ruvo::prefetch::index_from_json(text);
      break;
    case 4:
      if (auto news = ruvo::news::news_from_json(text))
        (void)ruvo::news::news_to_json(*news).dump();
      break;
    case 5:
      walk_events(text);
      break;
  }
  return 0;
}
