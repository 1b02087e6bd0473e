/*
 * Decides whether a time text lies more than a day ahead of a given clock value. parse_rfc3339
 * reads the text strictly left to right through a Reader, whose position is the state the steps
 * share, and gives up at the first field that does not fit. Date, time and zone offset are then
 * folded into one count of seconds, which is_ahead_of_clock compares with the clock.
 */
#include <cstdint>
#include <optional>
#include <string_view>

#include "fault/fault.h"
#include "fault/text.h"
#include "util/util.h"

namespace ruvo::fault {

namespace {

constexpr std::int64_t ONE_DAY = 86'400;

// Cursor over the text: a read that succeeds moves pos_ past what it took, one that fails leaves
// it where it was. pos_ never exceeds the size, which keeps the subtraction in digits from
// wrapping.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<int> digits(std::size_t count) {
    if (text_.size() - pos_ < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool take_any(std::string_view chars) {
    if (pos_ < text_.size() && chars.find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::optional<char> next() {
    if (pos_ >= text_.size()) return std::nullopt;
    return text_[pos_++];
  }
  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table, so it must be 1 to 12; parse_rfc3339 checks that before it calls.
int days_in_month(std::int64_t year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // January and February count to the year before, so a leap day falls at the end of the shifted
  // year. 2024-03-01 gives era 5, yoe 24, doy 0 and doe 8766, hence 730485 + 8766 - 719468 = 19783
  // days.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Unix seconds of an RFC 3339 date-time, the fraction cut off; a leap second
// counts as the second before it.
std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  Reader r(text);
  const auto year = r.digits(4);
  if (!year || !r.take('-')) return std::nullopt;
  const auto month = r.digits(2);
  if (!month || *month < 1 || *month > 12 || !r.take('-')) return std::nullopt;
  const auto day = r.digits(2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (!r.take_any("Tt ")) return std::nullopt;
  const auto hour = r.digits(2);
  if (!hour || *hour > 23 || !r.take(':')) return std::nullopt;
  const auto minute = r.digits(2);
  if (!minute || *minute > 59 || !r.take(':')) return std::nullopt;
  const auto second = r.digits(2);
  if (!second || *second > 60) return std::nullopt;
  if (r.take('.')) {
    // A dot needs at least one digit after it; the loop then consumes the rest through the side
    // effect of digits.
    if (!r.digits(1)) return std::nullopt;
    while (r.digits(1)) {
    }
  }
  std::int64_t offset = 0;
  const auto zone = r.next();
  if (!zone) return std::nullopt;
  if (*zone == '+' || *zone == '-') {
    const auto off_hour = r.digits(2);
    if (!off_hour || *off_hour > 23 || !r.take(':')) return std::nullopt;
    const auto off_minute = r.digits(2);
    if (!off_minute || *off_minute > 59) return std::nullopt;
    offset = (*off_hour * 60 + *off_minute) * 60;
    if (*zone == '-') offset = -offset;
  } else if (*zone != 'Z' && *zone != 'z') {
    return std::nullopt;
  }
  if (!r.at_end()) return std::nullopt;
  const std::int64_t local = days_from_civil(*year, *month, *day) * ONE_DAY + *hour * 3600 +
                             *minute * 60 + (*second == 60 ? 59 : *second);
  // A zone east of UTC is ahead of it, so the offset is subtracted: 09:00:00+09:00 is 00:00:00
  // UTC.
  return local - offset;
}

}  // namespace

bool is_ahead_of_clock(std::string_view time_text, std::uint64_t now) {
  const auto instant = parse_rfc3339(util::trim(time_text));
  // Times before 1970 leave here, ahead of the cast that would turn them into huge unsigned
  // values.
  if (!instant || *instant < 0) return false;
  const auto at = static_cast<std::uint64_t>(*instant);
  // The first test keeps the unsigned difference from wrapping; exactly one day ahead still gives
  // false.
  return at > now && at - now > static_cast<std::uint64_t>(ONE_DAY);
}

}  // namespace ruvo::fault
