/*
 * Tests for the Time value and its text forms: construction from Unix seconds, nanoseconds and an
 * offset, arithmetic and ordering, the four formatters, %v in Format, and the RFC 3339 and RFC
 * 1123Z parsers with their error messages. Time keeps the instant and the offset apart, so the
 * offset changes how a time is written, not UnixSeconds. A default Time is the zero time at year
 * 1, distinct from the Unix epoch.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "common/runtime/util/format.h"
#include "common/runtime/util/timefmt.h"

namespace common::runtime::util {
namespace {

// The other instants in this file are written relative to this one, such as minus 7200 for two
// hours earlier.
constexpr std::int64_t k20190307_0910 = 1551949800;  // 2019-03-07 09:10:00 UTC

TEST(Time, ZeroTimeIsYearOne) {
  const Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(FormatRFC3339Nano(zero), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatTimeText(zero), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(FormatRFC1123Z(zero), "Mon, 01 Jan 0001 00:00:00 +0000");
  EXPECT_EQ(FormatLogStamp(zero), "0001/01/01 00:00:00.000000");
  EXPECT_FALSE(Time::FromUnix(0, 0).IsZero());
}

TEST(Time, FromUnixNormalisesNanos) {
  // Nanoseconds outside 0 to 999999999 carry into the seconds. -1 ns borrows a second, giving 9 s
  // and 999999999 ns, and 2000000001 ns adds two seconds, giving 12 s and 1 ns.
  const Time t = Time::FromUnix(10, -1);
  EXPECT_EQ(t.UnixSeconds(), 9);
  EXPECT_EQ(t.Nanos(), 999999999);
  const Time u = Time::FromUnix(10, 2000000001);
  EXPECT_EQ(u.UnixSeconds(), 12);
  EXPECT_EQ(u.Nanos(), 1);
}

TEST(Time, ArithmeticAndOrder) {
  const Time t = Time::FromUnix(100, 900000000);
  // 100.9 s plus 200 ms carries into the next second: 101 s and 100000000 ns.
  const Time later = t.Add(std::chrono::milliseconds(200));
  EXPECT_EQ(later.UnixSeconds(), 101);
  EXPECT_EQ(later.Nanos(), 100000000);
  EXPECT_EQ(later.Sub(t), std::chrono::milliseconds(200));
  EXPECT_EQ(t.Sub(later), std::chrono::milliseconds(-200));
  EXPECT_TRUE(later.After(t));
  EXPECT_TRUE(t.Before(later));
  EXPECT_FALSE(t.After(t));
  // Subtracting 901 ms from 100.9 s borrows a second, giving 99.999 s.
  EXPECT_EQ(t.Add(std::chrono::milliseconds(-901)), Time::FromUnix(99, 999000000));

  // Instants ~584 years apart do not fit a duration: the difference saturates.
  const Time zero;
  const auto now = Time::FromUnix(k20190307_0910, 0);
  EXPECT_EQ(now.Sub(zero).count(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(zero.Sub(now).count(), std::numeric_limits<std::int64_t>::min());
  // Adding an hour to the largest Unix second must not wrap to an earlier time.
  const Time end = Time::FromUnix(std::numeric_limits<std::int64_t>::max(), 0);
  EXPECT_FALSE(end.Add(std::chrono::hours(1)).Before(end));
}

TEST(Time, NowIsUtcAndCurrent) {
  const Time before = Time::FromUnix(k20190307_0910, 0);
  const Time now = Time::Now();
  EXPECT_EQ(now.OffsetSeconds(), 0);
  EXPECT_TRUE(now.After(before));
  const Time local = Time::NowLocal();
  // Same instant within a generous bound, whatever the zone.
  EXPECT_LT(local.Sub(now), std::chrono::minutes(1));
  EXPECT_GT(local.Sub(now), std::chrono::minutes(-1));
}

TEST(TimeFormats, Table) {
  // A nonzero offset is printed where a zone name would go, as "+0200 +0200", while a zero offset
  // prints "UTC". RFC 3339 drops trailing zeros of the fraction, and drops the fraction entirely
  // when it is zero. The expected log stamps show the UTC wall clock: 1548979201 at -05:30 is
  // 18:30:01 on 31 January in its offset, but 00:00:01 on 1 February in the log stamp.
  const struct {
    Time t;
    const char* rfc3339;
    const char* rfc1123z;
    const char* text;
    const char* logStamp;
  } cases[] = {
      {Time::FromUnix(k20190307_0910, 0), "2019-03-07T09:10:00Z", "Thu, 07 Mar 2019 09:10:00 +0000",
       "2019-03-07 09:10:00 +0000 UTC", "2019/03/07 09:10:00.000000"},
      {Time::FromUnix(k20190307_0910, 500000000), "2019-03-07T09:10:00.5Z",
       "Thu, 07 Mar 2019 09:10:00 +0000", "2019-03-07 09:10:00.5 +0000 UTC",
       "2019/03/07 09:10:00.500000"},
      // Log stamps truncate to microseconds; the other forms keep every digit.
      {Time::FromUnix(k20190307_0910 - 298, 4711999), "2019-03-07T09:05:02.004711999Z",
       "Thu, 07 Mar 2019 09:05:02 +0000", "2019-03-07 09:05:02.004711999 +0000 UTC",
       "2019/03/07 09:05:02.004711"},
      // Shown in its own offset: 07:10 UTC is 09:10 at +02:00.
      {Time::FromUnix(k20190307_0910 - 7200, 0, 7200), "2019-03-07T09:10:00+02:00",
       "Thu, 07 Mar 2019 09:10:00 +0200", "2019-03-07 09:10:00 +0200 +0200",
       "2019/03/07 07:10:00.000000"},
      {Time::FromUnix(1548979201, 0, -(5 * 3600 + 30 * 60)), "2019-01-31T18:30:01-05:30",
       "Thu, 31 Jan 2019 18:30:01 -0530", "2019-01-31 18:30:01 -0530 -0530",
       "2019/02/01 00:00:01.000000"},
      {Time::FromUnix(1583020799, 10), "2020-02-29T23:59:59.00000001Z",
       "Sat, 29 Feb 2020 23:59:59 +0000", "2020-02-29 23:59:59.00000001 +0000 UTC",
       "2020/02/29 23:59:59.000000"},
      {Time::FromUnix(-1, 0), "1969-12-31T23:59:59Z", "Wed, 31 Dec 1969 23:59:59 +0000",
       "1969-12-31 23:59:59 +0000 UTC", "1969/12/31 23:59:59.000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rfc3339);
    EXPECT_EQ(FormatRFC3339Nano(c.t), c.rfc3339);
    EXPECT_EQ(FormatRFC1123Z(c.t), c.rfc1123z);
    EXPECT_EQ(FormatTimeText(c.t), c.text);
    EXPECT_EQ(FormatLogStamp(c.t), c.logStamp);
    // %v must give the same text as FormatTimeText.
    EXPECT_EQ(Format("%v", c.t), c.text);
  }
}

TEST(ParseRFC3339, ReadsZonesAndFractions) {
  const struct {
    // A positive offset means the wall clock is ahead of UTC. So "+02:00" gives UnixSeconds 7200
    // below the "Z" row, and "-00:30" gives 1800 above it.
    const char* text;
    std::int64_t seconds;
    std::int32_t nanos;
    std::int32_t offset;
  } cases[] = {
      {"2019-03-07T09:10:00Z", k20190307_0910, 0, 0},
      {"2019-03-07T09:10:00+02:00", k20190307_0910 - 7200, 0, 7200},
      {"2019-03-07T09:10:00-00:30", k20190307_0910 + 1800, 0, -1800},
      {"2019-03-07T09:10:00.5Z", k20190307_0910, 500000000, 0},
      {"2019-03-07T09:10:00.123456789Z", k20190307_0910, 123456789, 0},
      // Digits past nanoseconds are dropped, not rounded.
      {"2019-03-07T09:10:00.1234567899Z", k20190307_0910, 123456789, 0},
      {"2020-02-29T23:59:59Z", 1583020799, 0, 0},
      {"2019-02-01T00:00:01+01:00", 1548979201 - 3600, 0, 3600},
      {"0001-01-01T00:00:00Z", Time::kZeroUnixSeconds, 0, 0},
  };
  for (const auto& c : cases) {
    auto got = ParseRFC3339(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(got->UnixSeconds(), c.seconds) << c.text;
    EXPECT_EQ(got->Nanos(), c.nanos) << c.text;
    EXPECT_EQ(got->OffsetSeconds(), c.offset) << c.text;
  }
  // The year-1 text parses back to the zero time. UTC() keeps the instant but moves the wall clock
  // back by the two-hour offset.
  EXPECT_TRUE(ParseRFC3339("0001-01-01T00:00:00Z")->IsZero());
  EXPECT_EQ(FormatRFC3339Nano(ParseRFC3339("2019-03-07T09:10:00+02:00")->UTC()),
            "2019-03-07T07:10:00Z");
}

TEST(ParseRFC3339, RejectsWithMessages) {
  // Layout errors name the expected layout and the remaining text that failed to match. Range
  // errors, such as month 13 or 29 February 2019, are reported without the layout.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"2019-03-07 09:10:00",
       "parsing time \"2019-03-07 09:10:00\" as \"2006-01-02T15:04:05Z07:00\": cannot parse "
       "\" 09:10:00\" as \"T\""},
      {"2019-03-07T09:10:00",
       "parsing time \"2019-03-07T09:10:00\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"\" "
       "as \"Z07:00\""},
      {"x", "parsing time \"x\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"x\" as \"2006\""},
      {"2019-03-07t09:10:00Z",
       "parsing time \"2019-03-07t09:10:00Z\" as \"2006-01-02T15:04:05Z07:00\": cannot parse "
       "\"t09:10:00Z\" as \"T\""},
      {"2019-13-07T09:10:00Z", "parsing time \"2019-13-07T09:10:00Z\": month out of range"},
      {"2019-02-29T09:10:00Z", "parsing time \"2019-02-29T09:10:00Z\": day out of range"},
      {"2019-03-07T09:10:00ZZ", "parsing time \"2019-03-07T09:10:00ZZ\": extra text: \"Z\""},
  };
  for (const auto& c : cases) {
    auto got = ParseRFC3339(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().Message(), c.message);
  }
  // Also rejected are: a lowercase z, a zero month or day, 31 April, hour 24, minute or second 60,
  // offsets of 24 hours or 60 minutes, an offset without a colon, a one-digit hour, a two-digit
  // year, and a fraction with no digits. So are 29 February 1900 (1900 is divisible by 100 but not
  // 400, so it is no leap year) and the empty string.
  for (const char* text :
       {"2019-03-07T09:10:00z", "2019-00-07T09:10:00Z", "2019-04-31T09:10:00Z",
        "2019-03-00T09:10:00Z", "2019-03-07T24:00:00Z", "2019-03-07T09:60:00Z",
        "2019-03-07T09:10:60Z", "2019-03-07T09:10:00+24:00", "2019-03-07T09:10:00+02:60",
        "2019-03-07T09:10:00+0200", "2019-03-07T9:10:00Z", "19-03-07T09:10:00Z",
        "2019-03-07T09:10:00.Z", "1900-02-29T00:00:00Z", ""}) {
    EXPECT_FALSE(ParseRFC3339(text).has_value()) << text;
  }
}

TEST(ParseRFC1123Z, ReadsAndRejects) {
  // 11:10 at +0200 is 09:10 UTC, and formatting writes the parsed offset back unchanged.
  auto got = ParseRFC1123Z("Thu, 07 Mar 2019 11:10:00 +0200");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->UnixSeconds(), k20190307_0910);
  EXPECT_EQ(got->OffsetSeconds(), 7200);
  EXPECT_EQ(FormatRFC1123Z(*got), "Thu, 07 Mar 2019 11:10:00 +0200");

  // Day and month names match regardless of case, and "-0000" is read as a zero offset.
  auto leap = ParseRFC1123Z("sat, 29 feb 2020 23:59:59 -0000");
  ASSERT_TRUE(leap.has_value()) << leap.error().Message();
  EXPECT_EQ(leap->UnixSeconds(), 1583020799);

  auto bad = ParseRFC1123Z("2019-03-07T09:10:00Z");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(),
            "parsing time \"2019-03-07T09:10:00Z\" as \"Mon, 02 Jan 2006 15:04:05 -0700\": cannot "
            "parse \"2019-03-07T09:10:00Z\" as \"Mon\"");
  // Rejected: a missing or named zone, a one-digit day, an unknown month, 30 February, an offset
  // with a colon, and trailing space.
  for (const char* text : {"Thu, 07 Mar 2019 09:10:00", "Thu, 07 Mar 2019 09:10:00 UTC",
                           "Thu, 7 Mar 2019 09:10:00 +0000", "Thu, 07 Foo 2019 09:10:00 +0000",
                           "Thu, 30 Feb 2019 09:10:00 +0000", "Thu, 07 Mar 2019 09:10:00 +02:00",
                           "Thu, 07 Mar 2019 09:10:00 +0000 "}) {
    EXPECT_FALSE(ParseRFC1123Z(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace common::runtime::util
