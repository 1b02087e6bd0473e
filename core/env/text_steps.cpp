/*
 * Turns text lines of the form name|version into GpuInfo entries, cleaning both halves on the way.
 * extend_gpu_entries owns the lines and lends parse_gpu_lines a span over them; that call moves
 * strings out at the front and shrinks the span, so its caller can see what is left. Names are cut
 * by first_chars, while a version that clean_version_text refuses becomes an empty driver.
 */
#include <utility>

#include "env/env.h"
#include "util/utf8.h"

namespace ruvo::env {

namespace {

constexpr std::size_t MAX_GPU_TEXT = 80;
constexpr std::size_t MAX_DRIVER_PARTS = 8;

}  // namespace

// The limit counts decoded characters, not bytes: the cut lands where decode_utf8 left pos, so a
// three-byte Hangul syllable uses up one of max.
std::string_view first_chars(std::string_view text, std::size_t max) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max && pos < text.size(); ++n) util::detail::decode_utf8(text, pos);
  return text.substr(0, pos);
}

std::optional<std::string> clean_version_text(std::string_view raw) {
  const std::string_view text = util::trim(raw);
  // Only ASCII digits and dots pass below, so bytes are characters here.
  if (text.empty() || text.size() > MAX_GPU_TEXT) return std::nullopt;
  std::size_t parts = 0;
  util::SplitWalk walk(text, U'.');
  while (const auto part = util::next_piece(walk)) {
    // A doubled dot shows up as an empty part: "31.0.15" passes, "31..15" does not.
    if (part->empty() || ++parts > MAX_DRIVER_PARTS) return std::nullopt;
    for (const char c : *part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  }
  return std::string(text);
}

std::optional<std::string_view> trimmed_lines(util::LineWalk& walk) {
  while (const auto line = util::next_line(walk)) {
    const std::string_view trimmed = util::trim(*line);
    if (!trimmed.empty()) return trimmed;
  }
  return std::nullopt;
}

bool parse_gpu_lines(std::span<std::string>& remaining, std::size_t count,
                     std::vector<GpuInfo>& gpus) {
  bool took = false;
  while (count > 0 && !remaining.empty()) {
    const std::string line = std::move(remaining.front());
    remaining = remaining.subspan(1);
    --count;
    took = true;
    const std::size_t bar = line.find('|');
    // Without a bar the count is npos, so the whole line becomes the name and the driver stays
    // empty.
    const std::string_view name = std::string_view(line).substr(0, bar);
    GpuInfo entry{std::string(first_chars(name, MAX_GPU_TEXT)), std::string()};
    if (bar != std::string::npos) {
      entry.driver = clean_version_text(std::string_view(line).substr(bar + 1)).value_or(std::string());
    }
    gpus.push_back(std::move(entry));
  }
  return took;
}

void extend_gpu_entries(std::vector<std::string> lines, std::size_t count,
                        std::vector<GpuInfo>& gpus) {
  std::span<std::string> remaining(lines);
  parse_gpu_lines(remaining, count, gpus);
}

}  // namespace ruvo::env
