/*
 * Table tests for ParseDuration and DurationString. One table holds texts that must parse to exact
 * nanosecond counts, and another holds texts that must fail with a fixed message. A third pairs
 * durations with their expected text, and a round trip feeds DurationString output back into
 * ParseDuration. Each failing row reports its input text.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "common/runtime/util/duration.h"

namespace common::runtime::util {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// These bound the int64 nanosecond count; the tables place texts exactly at these limits and one
// step past them.
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

TEST(ParseDuration, ReadsValidTexts) {
  // The 0.3333333333333333333h row shows that fractions are truncated, not rounded:
  // 0.3333333333333333333 times 3600000000000 ns is 1199999999999.99999988, which becomes
  // 1199999999999. The kMin rows parse although the matching positive text is rejected below,
  // because the negative int64 range reaches one further.
  const struct {
    const char* text;
    Duration want;
  } cases[] = {
      {"0", Duration::zero()},
      {"+0", Duration::zero()},
      {"-0", Duration::zero()},
      {"45s", seconds(45)},
      {"1h30m", minutes(90)},
      {"1.5m", seconds(90)},
      {"-2ms", milliseconds(-2)},
      {"+5s", seconds(5)},
      {".5s", milliseconds(500)},
      {"1.s", seconds(1)},
      {"0.0s", Duration::zero()},
      {"3ns", nanoseconds(3)},
      {"3us", microseconds(3)},
      {"3\xC2\xB5s", microseconds(3)},  // micro sign
      {"3\xCE\xBCs", microseconds(3)},  // Greek mu
      {"1h2m3s4ms5us6ns",
       hours(1) + minutes(2) + seconds(3) + milliseconds(4) + microseconds(5) + nanoseconds(6)},
      {"0.1h", minutes(6)},
      // Fractions are exact to the nanosecond, however many digits they have.
      {"1.000000001s", seconds(1) + nanoseconds(1)},
      {"0.3333333333333333333h", nanoseconds(1199999999999)},
      {"0.9999999999999999999999999999h", nanoseconds(3599999999999)},
      {"9223372036854775807ns", nanoseconds(kMax)},
      {"2562047h47m16.854775807s", nanoseconds(kMax)},
      {"-9223372036854775808ns", nanoseconds(kMin)},
      {"-2562047h47m16.854775808s", nanoseconds(kMin)},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    // The streamed message, and so got.error(), is only evaluated when the assertion fails, that
    // is when got holds no value.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(got->count(), c.want.count()) << c.text;
  }
}

TEST(ParseDuration, RejectsWithMessages) {
  // Overflow is rejected at several levels. "2562048h" is 9223372800000000000 ns, just above kMax.
  // "99999999999999999999s" exceeds an unsigned 64-bit count before any scaling, and the last row
  // is kMax plus one. Unit errors quote the rest of the text after the number, with non-printable
  // bytes shown as \x escapes.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "time: invalid duration \"\""},
      {"-", "time: invalid duration \"-\""},
      {"ten", "time: invalid duration \"ten\""},
      {".s", "time: invalid duration \".s\""},
      {"s", "time: invalid duration \"s\""},
      {"1s ", "time: unknown unit \"s \" in duration \"1s \""},
      {" 1s", "time: invalid duration \" 1s\""},
      {"10", "time: missing unit in duration \"10\""},
      {"1h30", "time: missing unit in duration \"1h30\""},
      {"10x", "time: unknown unit \"x\" in duration \"10x\""},
      {"1S", "time: unknown unit \"S\" in duration \"1S\""},
      {"1\xFFs", "time: unknown unit \"\\xffs\" in duration \"1\\xffs\""},
      {"--1s", "time: invalid duration \"--1s\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"2562048h", "time: invalid duration \"2562048h\""},
      {"99999999999999999999s", "time: invalid duration \"99999999999999999999s\""},
      // Two parts that each fit but whose sum wraps an unsigned 64-bit value.
      {"9223372036854775808ns9223372036854775808ns",
       "time: invalid duration \"9223372036854775808ns9223372036854775808ns\""},
      {"2562047h47m16.854775808s", "time: invalid duration \"2562047h47m16.854775808s\""},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    // got->count() is only evaluated on failure, when a value was wrongly returned.
    ASSERT_FALSE(got.has_value()) << c.text << " gave " << got->count();
    EXPECT_EQ(got.error().Message(), c.message) << c.text;
  }
}

TEST(DurationString, WritesLargestUnitsFirst) {
  // Below one second a single unit is used with a decimal fraction, as 1500 ns giving 1.5
  // microseconds written with the micro sign. From one second up the text is hours, minutes and
  // seconds, and lower fields are written once a higher one is, so hours(1) gives "1h0m0s".
  const struct {
    Duration d;
    const char* want;
  } cases[] = {
      {Duration::zero(), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(1500), "1.5\xC2\xB5s"},
      {microseconds(999), "999\xC2\xB5s"},
      {milliseconds(250), "250ms"},
      {nanoseconds(1100000), "1.1ms"},
      {milliseconds(6500), "6.5s"},
      {seconds(150), "2m30s"},
      {hours(1), "1h0m0s"},
      {hours(1) + seconds(1) + nanoseconds(1), "1h0m1.000000001s"},
      {milliseconds(-2), "-2ms"},
      {minutes(-90), "-1h30m0s"},
      {nanoseconds(kMax), "2562047h47m16.854775807s"},
      {nanoseconds(kMin), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(DurationString(c.d), c.want) << c.d.count();
}

TEST(DurationString, ParsesBackToTheSameValue) {
  // Both int64 limits are included, so the round trip also covers kMin, whose magnitude has no
  // positive int64.
  for (std::int64_t n :
       {std::int64_t{0}, std::int64_t{1}, std::int64_t{999999999}, std::int64_t{1000000001},
        std::int64_t{86400000000123}, std::int64_t{-7200000000000}, kMax, kMin}) {
    const std::string text = DurationString(nanoseconds(n));
    auto back = ParseDuration(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(back->count(), n) << text;
  }
}

}  // namespace
}  // namespace common::runtime::util
