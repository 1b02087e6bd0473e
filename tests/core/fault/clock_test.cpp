#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fault/fault.h"

namespace ruvo::fault {
namespace {

// 2023-11-14T22:13:20Z; one day later is 2023-11-15T22:13:20Z.
constexpr std::uint64_t NOW = 1'700'000'000;

TEST(IsAheadOfClock, OneDayBoundary) {
  struct Case {
    const char* text;
    bool want;
  };
  const std::vector<Case> cases = {
      {"2023-11-15T22:13:20Z", false},
      {"2023-11-15T22:13:21Z", true},
      {"2023-11-15T22:13:19Z", false},
      {"2023-11-14T22:13:20Z", false},
      {"2020-01-01T00:00:00Z", false},
      {"2099-01-01T00:00:00Z", true},
      // Offsets are taken off before comparing.
      {"2023-11-16T07:13:20+09:00", false},
      {"2023-11-16T07:13:21+09:00", true},
      {"2023-11-15T16:43:20-05:30", false},
      {"2023-11-15T16:43:21-05:30", true},
      {"2023-11-15T22:13:21+00:00", true},
      {"2023-11-15T22:13:21-00:00", true},
      // The same local time read with the wrong offset sign would flip these.
      {"2023-11-15T22:13:21+09:00", false},
      {"2023-11-15T22:13:20-00:01", true},
      // Lower-case letters and a blank separator.
      {"2023-11-15t22:13:21z", true},
      {"2023-11-15 22:13:21Z", true},
      {"2023-11-15 22:13:20z", false},
      // Fractions are cut, never rounded.
      {"2023-11-15T22:13:20.999999999Z", false},
      {"2023-11-15T22:13:21.0Z", true},
      {"2023-11-15T22:13:20.5+00:00", false},
      // Surrounding white space is removed.
      {"  2023-11-15T22:13:21Z\n", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_ahead_of_clock(c.text, NOW), c.want) << c.text;
  }
}

TEST(IsAheadOfClock, TextsThatAreNotRfc3339AreFalse) {
  for (const char* text : {
           "", "   ", "garbage", "2099-01-01", "2099-01-01T00:00:00",  // no zone
           "2099-01-01T00:00Z", "2099-01-01T00:00:00+0900", "2099-01-01T00:00:00+09",
           "2099-01-01T00:00:00 +09:00", "2099-01-01T00:00:00.Z", "2099-01-01_00:00:00Z",
           "2099-01-01T00:00:00ZZ", "2099-01-01T00:00:00Z trailing", "99-01-01T00:00:00Z",
           "2099-1-01T00:00:00Z", "2099-13-01T00:00:00Z", "2099-00-01T00:00:00Z",
           "2099-02-30T00:00:00Z", "2099-02-29T00:00:00Z", "2099-04-31T00:00:00Z",
           "2099-01-01T24:00:00Z", "2099-01-01T00:60:00Z", "2099-01-01T00:00:61Z",
           "2099-01-01T00:00:00+24:00", "2099-01-01T00:00:00+09:60", "+2099-01-01T00:00:00Z",
           "2099-01-01T00:00:00UTC", "9999999999", "1700086401"}) {
    EXPECT_FALSE(is_ahead_of_clock(text, 0)) << '"' << text << '"';
  }
}

TEST(IsAheadOfClock, CalendarCorners) {
  // Leap days exist where the Gregorian rules say so.
  EXPECT_TRUE(is_ahead_of_clock("2096-02-29T00:00:00Z", NOW));
  EXPECT_TRUE(is_ahead_of_clock("2000-02-29T00:00:00Z", 951'782'400 - 86'401));
  EXPECT_FALSE(is_ahead_of_clock("2000-02-29T00:00:00Z", 951'782'400 - 86'400));
  EXPECT_FALSE(is_ahead_of_clock("2100-02-29T00:00:00Z", 0));
  // A leap second counts as the second before it.
  EXPECT_FALSE(is_ahead_of_clock("2023-11-15T22:13:60Z", 1'700'000'039));
  EXPECT_TRUE(is_ahead_of_clock("2023-11-15T22:14:00Z", 1'700'000'039));
  // Times before 1970 and a clock far in the future never count as ahead.
  EXPECT_FALSE(is_ahead_of_clock("1969-12-31T23:59:59Z", 0));
  EXPECT_FALSE(is_ahead_of_clock("0000-01-01T00:00:00Z", 0));
  EXPECT_TRUE(is_ahead_of_clock("9999-12-31T23:59:59Z", 0));
  EXPECT_FALSE(is_ahead_of_clock("9999-12-31T23:59:59Z", UINT64_MAX));
  EXPECT_TRUE(is_ahead_of_clock("1970-01-02T00:00:01Z", 0));
  EXPECT_FALSE(is_ahead_of_clock("1970-01-02T00:00:00Z", 0));
}

}  // namespace
}  // namespace ruvo::fault
