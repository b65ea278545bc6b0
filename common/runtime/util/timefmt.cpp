/*
 * Converts between Time values and fixed text layouts. Time holds Unix seconds, nanoseconds and a
 * display offset. Formatting turns the seconds (plus the offset, for wall-clock forms) into
 * calendar fields through CivilFromSeconds, then appends them piece by piece. Parsing drives a
 * LayoutReader through the layout's elements in order; once a step fails, every later reader call
 * does nothing, so a parser can run all its steps and check Failed once at the end. Parsed values
 * collect in Fields, and Assemble range-checks them and converts the wall clock back to an instant
 * with DaysFromCivil. Arithmetic on Time clamps at the int64 bounds instead of wrapping.
 */
#include "common/runtime/util/timefmt.h"

#include <chrono>
#include <cstdint>
#include <limits>

#include "common/platform/clock.h"
#include "common/runtime/util/quote.h"

namespace common::runtime::util {
namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;
constexpr std::int64_t kSecondsPerDay = 86400;
// Clamp targets for SaturatingAdd and Time::Add when a seconds count would leave the int64 range.
constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinSeconds = std::numeric_limits<std::int64_t>::min();

constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};

constexpr const char* kRFC3339Layout = "2006-01-02T15:04:05Z07:00";
constexpr const char* kRFC1123ZLayout = "Mon, 02 Jan 2006 15:04:05 -0700";

// Rounds the quotient toward negative infinity, so FloorDiv(-1, 86400) gives -1: q is 0, the
// remainder -1 is non-zero and the signs differ. Every caller passes a positive constant divisor.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back; valid for
// every date whose day count fits, with no time_t limits.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Counting years from March makes February the last month, so the leap day falls at the year's
  // end and doy needs no leap test. Tracing 1970-01-01 gives y=1969, era=4, yoe=369, doy=306 and
  // doe=135080, and 4*146097+135080-719468 = 0.
  y -= m <= 2;
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Calendar fields of one second, as filled by CivilFromSeconds; Civil{} starts every field at
// zero.
struct Civil {
  std::int64_t year;
  int month;  // 1..12
  int day;    // 1..31
  int hour;
  int minute;
  int second;
  int weekday;  // 0 = Sunday
};

Civil CivilFromSeconds(std::int64_t seconds) {
  // Flooring keeps secondOfDay in 0..86399 for instants before 1970. With seconds = -1, days is -1
  // and secondOfDay 86399, and the steps below turn this into 1969-12-31 23:59:59 with weekday 3.
  const std::int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const std::int64_t secondOfDay = seconds - days * kSecondsPerDay;
  // z counts days from 0000-03-01. era is a 400-year cycle of 146097 days, and yoe is the year
  // within the cycle after correcting for its leap days. mp numbers months from March as 0, so
  // January and February belong to the following year, which the year step adds back with (month
  // <= 2).
  const std::int64_t z = days + 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  Civil c{};
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2);
  c.hour = static_cast<int>(secondOfDay / 3600);
  c.minute = static_cast<int>(secondOfDay / 60 % 60);
  c.second = static_cast<int>(secondOfDay % 60);
  // 1970-01-01 was a Thursday.
  c.weekday = static_cast<int>(days - FloorDiv(days + 4, 7) * 7 + 4);
  return c;
}

bool IsLeap(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// month must be 1..12 because it indexes kDays directly; Assemble checks the month before it calls
// this.
int DaysIn(int month, std::int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // Overflow can happen only when b pushes the sum past a bound, so the sign of b picks which
  // bound to return.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMaxSeconds : kMinSeconds;
  return sum;
}

// The wall clock of t in its own offset.
Civil WallClock(const Time& t) {
  // Adding the offset to the UTC seconds gives the seconds of the local wall clock; the saturating
  // add keeps this from overflowing near the int64 bounds.
  return CivilFromSeconds(SaturatingAdd(t.UnixSeconds(), t.OffsetSeconds()));
}

// Digits are produced in reverse order, then zeros pad up to width. Width is a minimum and never
// truncates: 7 with width 2 gives "07", and 12345 with width 4 gives "12345". The 24-byte buffer
// holds the 20 digits of the largest uint64.
void AppendNumber(std::string& out, std::uint64_t value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += digits[--n];
}

void AppendYear(std::string& out, std::int64_t year) {
  if (year < 0) {
    out += '-';
    // The magnitude is negated in unsigned arithmetic, which is well defined even for the most
    // negative int64; -44 prints as "-0044".
    AppendNumber(out, 0 - static_cast<std::uint64_t>(year), 4);
  } else {
    AppendNumber(out, static_cast<std::uint64_t>(year), 4);
  }
}

void AppendTwoDigits(std::string& out, int value) {
  AppendNumber(out, static_cast<std::uint64_t>(value), 2);
}

// "2019-03-07", or with another separator "2019/03/07".
void AppendDate(std::string& out, const Civil& c, char separator) {
  AppendYear(out, c.year);
  out += separator;
  AppendTwoDigits(out, c.month);
  out += separator;
  AppendTwoDigits(out, c.day);
}

// "09:10:00".
void AppendClock(std::string& out, const Civil& c) {
  AppendTwoDigits(out, c.hour);
  out += ':';
  AppendTwoDigits(out, c.minute);
  out += ':';
  AppendTwoDigits(out, c.second);
}

// ".5" for 500000000 ns; nothing for a whole second.
void AppendTrimmedFraction(std::string& out, std::int32_t nanos) {
  if (nanos == 0) return;
  char digits[9];
  // All nine digits are written, leading zeros included, before trailing zeros are dropped:
  // 4711000 becomes "004711000" and then ".004711". The trimming loop stops because a non-zero
  // nanos has at least one non-zero digit.
  auto value = static_cast<std::uint32_t>(nanos);
  for (int i = 8; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  int n = 9;
  while (digits[n - 1] == '0') --n;
  out += '.';
  out.append(digits, static_cast<std::size_t>(n));
}

// "+0200" or, with a colon, "+02:00"; the seconds of an odd offset are cut off.
void AppendOffset(std::string& out, std::int32_t offset, bool colon) {
  // Integer division truncates toward zero, so -5430 seconds becomes -90 minutes and prints as
  // "-01:30", or "-0130" without the colon.
  std::int64_t minutes = offset / 60;
  out += minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  AppendNumber(out, static_cast<std::uint64_t>(minutes / 60), 2);
  if (colon) out += ':';
  AppendNumber(out, static_cast<std::uint64_t>(minutes % 60), 2);
}

// A reader of one layout that explains where the text stops matching, in the
// words the agent's own time library uses.
class LayoutReader {
 public:
  // text_ keeps the whole input for error messages. rest_ is the unconsumed suffix that each
  // successful step shortens. Only the first error is stored, because every step returns early
  // once Failed is true.
  LayoutReader(std::string_view text, const char* layout)
      : text_(text), rest_(text), layout_(layout) {}

  // A non-empty error_ is the failure flag; every message set here is non-empty.
  bool Failed() const { return !error_.empty(); }
  std::string_view Rest() const { return rest_; }

  // Fails with `element` when the next bytes are not `literal`.
  void Literal(std::string_view literal, std::string_view element) {
    if (Failed()) return;
    // substr clamps to what is left, so input that is too short compares unequal instead of
    // throwing.
    if (rest_.substr(0, literal.size()) != literal) return Mismatch(element);
    rest_.remove_prefix(literal.size());
  }

  // Exactly `width` digits, or 1..`width` digits when not fixed.
  int Number(int width, bool fixed, std::string_view element) {
    if (Failed()) return 0;
    int value = 0;
    int n = 0;
    // Callers ask for at most four digits, so value stays within int. For example, "7:04" read
    // with width 2 and not fixed gives 7 from one digit, while the fixed form fails on it.
    while (n < width && n < static_cast<int>(rest_.size()) && IsDigit(rest_[n])) {
      value = value * 10 + (rest_[n] - '0');
      ++n;
    }
    if (n == 0 || (fixed && n < width)) {
      Mismatch(element);
      return 0;
    }
    rest_.remove_prefix(static_cast<std::size_t>(n));
    return value;
  }

  // An English name matched without regard to case, in full or by its first
  // three letters; returns its index.
  int Name(const char* const* names, int count, bool abbreviated, std::string_view element) {
    if (Failed()) return 0;
    // Names are tried in array order and the first match wins. In abbreviated form only three
    // letters are consumed, so "Monday" leaves "day" behind for the next step. On failure the
    // returned index is 0 and the reader is marked failed.
    for (int i = 0; i < count; ++i) {
      std::string_view name = names[i];
      if (abbreviated) name = name.substr(0, 3);
      if (rest_.size() >= name.size() && EqualFold(rest_.substr(0, name.size()), name)) {
        rest_.remove_prefix(name.size());
        return i;
      }
    }
    Mismatch(element);
    return 0;
  }

  // An optional fraction of the second: "." and digits, cut to nanoseconds.
  std::int32_t Fraction() {
    // Without a '.' followed by a digit, nothing is consumed and the result is 0. Digits past the
    // ninth are consumed but dropped, which truncates rather than rounds. Fewer digits are scaled
    // up, so ".5" gives 5 and then 500000000.
    if (Failed() || rest_.size() < 2 || rest_[0] != '.' || !IsDigit(rest_[1])) return 0;
    std::size_t n = 1;
    std::int32_t nanos = 0;
    int scale = 0;
    for (; n < rest_.size() && IsDigit(rest_[n]); ++n) {
      if (scale < 9) {
        nanos = nanos * 10 + (rest_[n] - '0');
        ++scale;
      }
    }
    for (; scale < 9; ++scale) nanos *= 10;
    rest_.remove_prefix(n);
    return nanos;
  }

  void OutOfRange(std::string_view what) {
    if (Failed()) return;
    error_ = "parsing time " + QuoteText(text_) + ": " + std::string(what) + " out of range";
  }

  void End() {
    // Text left after the last element counts as an error.
    if (Failed() || rest_.empty()) return;
    error_ = "parsing time " + QuoteText(text_) + ": extra text: " + QuoteText(rest_);
  }

  Error Result() const { return Error::New(error_); }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  // Folds ASCII letters only and compares a.size() bytes, so b must be at least as long as a; Name
  // checks this before calling.
  static bool EqualFold(std::string_view a, std::string_view b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      char x = a[i];
      char y = b[i];
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
      if (x != y) return false;
    }
    return true;
  }

  // For "2019-3-07", the month step reads only "3". The message then quotes the remaining "3-07"
  // and the element "01".
  void Mismatch(std::string_view element) {
    error_ = "parsing time " + QuoteText(text_) + " as " + QuoteText(layout_) + ": cannot parse " +
             QuoteText(rest_) + " as " + QuoteText(element);
  }

  std::string_view text_;
  std::string_view rest_;
  std::string_view layout_;
  std::string error_;
};

// Raw parsed values. Nothing checks them until Assemble; fields a layout lacks stay zero.
struct Fields {
  std::int64_t year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int32_t nanos = 0;
  std::int32_t offset = 0;
};

// Checks the ranges and turns the wall clock at its offset into an instant.
tl::expected<Time, Error> Assemble(LayoutReader& reader, const Fields& f) {
  // Only the first out-of-range field is reported. Hour, minute and second come from digits and
  // cannot be negative, and a second of 60 is refused.
  if (f.month < 1 || f.month > 12) {
    reader.OutOfRange("month");
  } else if (f.day < 1 || f.day > DaysIn(f.month, f.year)) {
    reader.OutOfRange("day");
  } else if (f.hour > 23) {
    reader.OutOfRange("hour");
  } else if (f.minute > 59) {
    reader.OutOfRange("minute");
  } else if (f.second > 59) {
    reader.OutOfRange("second");
  }
  if (reader.Failed()) return tl::make_unexpected(reader.Result());
  // The year has at most four digits, so the product stays far inside int64. Subtracting the
  // offset turns the wall clock into UTC: "10:00+02:00" becomes 08:00 UTC, and the offset of 7200
  // is kept for display.
  const std::int64_t wall = DaysFromCivil(f.year, f.month, f.day) * kSecondsPerDay + f.hour * 3600 +
                            f.minute * 60 + f.second;
  return Time::FromUnix(wall - f.offset, f.nanos, f.offset);
}

// "15:04:05" with an optional fraction; the hour may have one digit where
// the layout allows it.
void ReadClock(LayoutReader& reader, Fields& f, bool fixedHour) {
  f.hour = reader.Number(2, fixedHour, "15");
  reader.Literal(":", ":");
  f.minute = reader.Number(2, true, "04");
  reader.Literal(":", ":");
  f.second = reader.Number(2, true, "05");
  // The fraction is optional and leaves nanos at 0 when absent.
  f.nanos = reader.Fraction();
}

// "+hh:mm" / "-hhmm": the zone offset in seconds, range checked.
std::int32_t ReadNumericOffset(LayoutReader& reader, bool colon, std::string_view element) {
  if (reader.Failed()) return 0;
  const std::string_view rest = reader.Rest();
  if (rest.empty() || (rest[0] != '+' && rest[0] != '-')) {
    reader.Literal("+", element);  // reports the mismatch
    return 0;
  }
  const bool negative = rest[0] == '-';
  // Consumes the sign character that was just checked.
  reader.Literal(rest.substr(0, 1), element);
  const int hours = reader.Number(2, true, element);
  if (colon) reader.Literal(":", element);
  const int minutes = reader.Number(2, true, element);
  if (reader.Failed()) return 0;
  // The largest accepted offset, 23:59 or 86340 seconds, fits in int32.
  if (hours > 23 || minutes > 59) {
    reader.OutOfRange("time zone offset");
    return 0;
  }
  const std::int32_t offset = hours * 3600 + minutes * 60;
  return negative ? -offset : offset;
}

}  // namespace

Time Time::FromUnix(std::int64_t seconds, std::int32_t nanos, std::int32_t offsetSeconds) {
  Time t;
  // Moves whole seconds out of nanos and borrows one second when the remainder is negative. nanos
  // = -1 gives carry -1 and rest 999999999, so nanos_ always ends up in 0..999999999.
  std::int64_t carry = nanos / kNanosPerSecond;
  std::int64_t rest = nanos % kNanosPerSecond;
  if (rest < 0) {
    rest += kNanosPerSecond;
    --carry;
  }
  t.seconds_ = SaturatingAdd(seconds, carry);
  t.nanos_ = static_cast<std::int32_t>(rest);
  t.offset_ = offsetSeconds;
  return t;
}

Time Time::Now() {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // FloorDiv splits a pre-1970 clock correctly: -1 ns becomes second -1 plus 999999999 ns. The
  // offset defaults to 0.
  return FromUnix(
      FloorDiv(since, kNanosPerSecond),
      static_cast<std::int32_t>(since - FloorDiv(since, kNanosPerSecond) * kNanosPerSecond));
}

Time Time::NowLocal() {
  const Time now = Now();
  // Only the display offset changes; the platform reports the offset for this very instant.
  return FromUnix(now.seconds_, now.nanos_, common::platform::LocalOffsetSeconds(now.seconds_));
}

Time Time::Add(Duration d) const {
  const std::int64_t count = d.count();
  // Truncating division leaves a remainder in (-1e9, 1e9), so nanos lands in (-1e9, 2e9) and one
  // borrow or carry corrects it. For example, 900000000 ns plus 200 ms gives 1.1e9, which becomes
  // 100000000 with one more second. The offset is kept.
  std::int64_t seconds = count / kNanosPerSecond;
  std::int64_t nanos = nanos_ + count % kNanosPerSecond;
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  } else if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    ++seconds;
  }
  Time t = *this;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(seconds_, seconds, &sum)) {
    // Past the ends of the range: stay at the nearest representable instant.
    t.seconds_ = seconds > 0 ? kMaxSeconds : kMinSeconds;
    t.nanos_ = seconds > 0 ? static_cast<std::int32_t>(kNanosPerSecond - 1) : 0;
    return t;
  }
  t.seconds_ = sum;
  t.nanos_ = static_cast<std::int32_t>(nanos);
  return t;
}

Duration Time::Sub(const Time& earlier) const {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
  // The nanosecond difference is widened before use. For 2.1 s minus 1.9 s, seconds is 1, giving
  // 1e9, and adding -8e8 gives 2e8 ns. Any overflow along the way saturates, with the sign taken
  // from After.
  const std::int64_t nanoDiff = std::int64_t{nanos_} - earlier.nanos_;
  if (__builtin_sub_overflow(seconds_, earlier.seconds_, &seconds) ||
      __builtin_mul_overflow(seconds, kNanosPerSecond, &nanos) ||
      __builtin_add_overflow(nanos, nanoDiff, &nanos)) {
    return Duration(After(earlier) ? kMax : kMin);
  }
  return Duration(nanos);
}

bool Time::After(const Time& other) const {
  // Compares seconds, then nanoseconds; the offset plays no part here, as in operator==.
  return seconds_ > other.seconds_ || (seconds_ == other.seconds_ && nanos_ > other.nanos_);
}

std::string FormatLogStamp(const Time& t) {
  // Uses the UTC seconds and never the offset. Nanoseconds are truncated to microseconds, so
  // 4711999 prints as "004711".
  const Civil c = CivilFromSeconds(t.UnixSeconds());
  std::string out;
  out.reserve(26);
  AppendDate(out, c, '/');
  out += ' ';
  AppendClock(out, c);
  out += '.';
  AppendNumber(out, static_cast<std::uint64_t>(t.Nanos() / 1000), 6);
  return out;
}

std::string FormatRFC3339Nano(const Time& t) {
  const Civil c = WallClock(t);
  std::string out;
  out.reserve(35);
  AppendDate(out, c, '-');
  out += 'T';
  AppendClock(out, c);
  AppendTrimmedFraction(out, t.Nanos());
  if (t.OffsetSeconds() == 0) {
    out += 'Z';
  } else {
    AppendOffset(out, t.OffsetSeconds(), true);
  }
  return out;
}

std::string FormatRFC1123Z(const Time& t) {
  const Civil c = WallClock(t);
  std::string out;
  out.reserve(31);
  // weekday is always 0..6 from the floor-based formula, and only the first three letters of each
  // name are used.
  out.append(kDayNames[c.weekday], 3);
  out += ", ";
  AppendTwoDigits(out, c.day);
  out += ' ';
  out.append(kMonthNames[c.month - 1], 3);
  out += ' ';
  AppendYear(out, c.year);
  out += ' ';
  AppendClock(out, c);
  out += ' ';
  AppendOffset(out, t.OffsetSeconds(), false);
  return out;
}

std::string FormatTimeText(const Time& t) {
  const Civil c = WallClock(t);
  std::string out;
  out.reserve(48);
  AppendDate(out, c, '-');
  out += ' ';
  AppendClock(out, c);
  AppendTrimmedFraction(out, t.Nanos());
  out += ' ';
  AppendOffset(out, t.OffsetSeconds(), false);
  out += ' ';
  // Times carry no zone names: UTC is named, any other offset stands for itself.
  if (t.OffsetSeconds() == 0) {
    out += "UTC";
  } else {
    AppendOffset(out, t.OffsetSeconds(), false);
  }
  return out;
}

tl::expected<Time, Error> ParseRFC3339(std::string_view text) {
  LayoutReader reader(text, kRFC3339Layout);
  Fields f;
  f.year = reader.Number(4, true, "2006");
  reader.Literal("-", "-");
  f.month = reader.Number(2, true, "01");
  reader.Literal("-", "-");
  f.day = reader.Number(2, true, "02");
  reader.Literal("T", "T");
  ReadClock(reader, f, true);
  if (!reader.Failed() && reader.Rest().substr(0, 1) == "Z") {
    reader.Literal("Z", "Z07:00");
  } else {
    f.offset = ReadNumericOffset(reader, true, "Z07:00");
  }
  reader.End();
  if (reader.Failed()) return tl::make_unexpected(reader.Result());
  return Assemble(reader, f);
}

tl::expected<Time, Error> ParseRFC1123Z(std::string_view text) {
  LayoutReader reader(text, kRFC1123ZLayout);
  Fields f;
  // The day name is read but, as usual for this form, not checked against the date.
  reader.Name(kDayNames, 7, true, "Mon");
  reader.Literal(", ", ", ");
  f.day = reader.Number(2, true, "02");
  reader.Literal(" ", " ");
  // Name returns a 0-based index, so adding 1 gives months 1..12.
  f.month = reader.Name(kMonthNames, 12, true, "Jan") + 1;
  reader.Literal(" ", " ");
  f.year = reader.Number(4, true, "2006");
  reader.Literal(" ", " ");
  ReadClock(reader, f, false);
  reader.Literal(" ", " ");
  f.offset = ReadNumericOffset(reader, false, "-0700");
  reader.End();
  if (reader.Failed()) return tl::make_unexpected(reader.Result());
  return Assemble(reader, f);
}

// The format spec is ignored; every time prints in its ordinary text form.
void formatValue(std::string& out, const Time& t, FormatSpec /*spec*/) { out += FormatTimeText(t); }

}  // namespace common::runtime::util
