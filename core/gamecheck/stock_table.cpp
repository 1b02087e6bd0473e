// The stock table as deployment data: parsed from its compiled-in text.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "gamecheck/gamecheck.h"
#include "util/util.h"

namespace ruvo::gamecheck {

namespace {

// Upper case is refused because digests are later compared as text with the lower-case output of
// hash_exact.
bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Empty fields are kept: two tabs in a row give an empty field between them, and an empty line
// gives one. The views point into the text of `line`, which must outlive them.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  return fields;
}

std::expected<StockFile, std::string> parse_row(std::string_view line) {
  const auto fields = split_tabs(line);
  if (fields.size() != 5) return std::unexpected("expected 5 tab-separated fields");
  StockFile row;
  row.path = std::string(fields[0]);
  if (row.path.empty() || row.path.find('\\') != std::string::npos) {
    return std::unexpected("bad path");
  }
  const auto size = fields[1];
  const auto parsed = std::from_chars(size.data(), size.data() + size.size(), row.size);
  // from_chars stops at the first non-digit, so "123x" parses as 123 with `ptr` on the x; a number
  // beyond 64 bits shows in `ec`.
  if (size.empty() || parsed.ec != std::errc{} || parsed.ptr != size.data() + size.size()) {
    return std::unexpected("bad size");
  }
  if (fields[2] == "full") {
    row.kind = StockDigest::Kind::Full;
  } else if (fields[2] == "head_tail") {
    row.kind = StockDigest::Kind::HeadTail;
  } else {
    return std::unexpected("bad digest kind");
  }
  if (fields[3] != "-") {
    // The kind is set here too, since StockDigest's comparison includes it.
    StockDigest digest{.kind = row.kind, .head = {}, .tail = {}};
    if (row.kind == StockDigest::Kind::Full) {
      digest.head = std::string(fields[3]);
    } else {
      // Only the first colon splits; a second one stays in the tail and fails the digest test.
      const std::size_t colon = fields[3].find(':');
      if (colon == std::string_view::npos) return std::unexpected("bad digest");
      digest.head = std::string(fields[3].substr(0, colon));
      digest.tail = std::string(fields[3].substr(colon + 1));
      if (!is_lower_hex_digest(digest.tail)) return std::unexpected("bad digest");
    }
    if (!is_lower_hex_digest(digest.head)) return std::unexpected("bad digest");
    row.digest = std::move(digest);
  }
  if (fields[4] == "gameplay") {
    row.category = MismatchCategory::gameplay;
  } else if (fields[4] == "visual_other") {
    row.category = MismatchCategory::visual_other;
  } else {
    return std::unexpected("bad category");
  }
  return row;
}

}  // namespace

// One bad row refuses the whole table. `number` counts blank and comment lines too, so the message
// names the line as an editor shows it.
std::expected<std::vector<StockFile>, std::string> parse_stock_table(std::string_view text) {
  std::vector<StockFile> rows;
  util::LineWalk walk(text);
  std::size_t number = 0;
  while (auto line = util::next_line(walk)) {
    ++number;
    if (line->empty() || line->front() == '#') continue;
    auto row = parse_row(*line);
    if (!row) return std::unexpected(fmt::format("stock table line {}: {}", number, row.error()));
    rows.push_back(std::move(*row));
  }
  return rows;
}

const std::expected<std::vector<StockFile>, std::string>& builtin_stock_table() {
  // Built on the first call, by one thread even if several arrive together; a parse error is kept
  // as well, so each later call gives the same result.
  static const auto table = parse_stock_table(builtin_stock_table_text());
  return table;
}

}  // namespace ruvo::gamecheck
