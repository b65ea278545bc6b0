#include "common/runtime/util/duration.h"

#include <cstdint>

#include "common/runtime/util/quote.h"

namespace common::runtime::util {
namespace {

constexpr std::uint64_t kNanosecond = 1;
constexpr std::uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr std::uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr std::uint64_t kSecond = 1000 * kMillisecond;
constexpr std::uint64_t kMinute = 60 * kSecond;
constexpr std::uint64_t kHour = 60 * kMinute;
// Magnitude of the most negative duration; positive ones stop one below.
constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Nanoseconds per unit; 0 for an unknown unit.
std::uint64_t UnitNanos(std::string_view unit) {
  if (unit == "ns") return kNanosecond;
  // "us", micro sign U+00B5 and Greek mu U+03BC.
  if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") return kMicrosecond;
  if (unit == "ms") return kMillisecond;
  if (unit == "s") return kSecond;
  if (unit == "m") return kMinute;
  if (unit == "h") return kHour;
  return 0;
}

// floor(0.<digits> * unit), exact for any number of digits: folding from the
// last digit keeps a running value below unit, so nothing overflows and no
// rounding creeps in ("1.5m" is 90s to the nanosecond).
std::uint64_t FractionNanos(std::string_view digits, std::uint64_t unit) {
  std::uint64_t value = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    value = (static_cast<std::uint64_t>(*it - '0') * unit + value) / 10;
  }
  return value;
}

Error Invalid(std::string_view original) {
  return Error::New("time: invalid duration " + QuoteText(original));
}

// Writes v into the end of buf with prec digits of fraction, trailing zeros
// (and a bare '.') left out; returns the new start and v without the fraction.
char* FormatFraction(char* w, std::uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) *--w = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) *--w = '.';
  return w;
}

char* FormatInt(char* w, std::uint64_t v) {
  do {
    *--w = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  return w;
}

}  // namespace

tl::expected<Duration, Error> ParseDuration(std::string_view text) {
  const std::string_view original = text;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return Duration::zero();
  if (text.empty()) return tl::make_unexpected(Invalid(original));

  std::uint64_t total = 0;
  while (!text.empty()) {
    if (!(text[0] == '.' || IsDigit(text[0]))) return tl::make_unexpected(Invalid(original));

    std::size_t i = 0;
    std::uint64_t whole = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      if (whole > kLimit / 10) return tl::make_unexpected(Invalid(original));
      whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
      if (whole > kLimit) return tl::make_unexpected(Invalid(original));
    }
    const bool hasWhole = i > 0;
    text.remove_prefix(i);

    std::string_view fraction;
    bool hasFraction = false;
    if (!text.empty() && text[0] == '.') {
      text.remove_prefix(1);
      std::size_t n = 0;
      while (n < text.size() && IsDigit(text[n])) ++n;
      fraction = text.substr(0, n);
      hasFraction = n > 0;
      text.remove_prefix(n);
    }
    if (!hasWhole && !hasFraction) return tl::make_unexpected(Invalid(original));

    std::size_t unitLength = 0;
    while (unitLength < text.size() && text[unitLength] != '.' && !IsDigit(text[unitLength])) {
      ++unitLength;
    }
    if (unitLength == 0) {
      return tl::make_unexpected(
          Error::New("time: missing unit in duration " + QuoteText(original)));
    }
    const std::string_view unitText = text.substr(0, unitLength);
    text.remove_prefix(unitLength);
    const std::uint64_t unit = UnitNanos(unitText);
    if (unit == 0) {
      return tl::make_unexpected(Error::New("time: unknown unit " + QuoteText(unitText) +
                                            " in duration " + QuoteText(original)));
    }

    if (whole > kLimit / unit) return tl::make_unexpected(Invalid(original));
    const std::uint64_t part = whole * unit + FractionNanos(fraction, unit);
    // Compared before adding so that two parts of 2^63 cannot wrap to zero.
    if (part > kLimit - total) return tl::make_unexpected(Invalid(original));
    total += part;
  }
  if (negative) {
    // -2^63 is representable; unsigned negation then conversion keeps it exact.
    return Duration(static_cast<std::int64_t>(~total + 1));
  }
  if (total > kLimit - 1) return tl::make_unexpected(Invalid(original));
  return Duration(static_cast<std::int64_t>(total));
}

std::string DurationString(Duration d) {
  char buffer[32];
  char* const end = buffer + sizeof buffer;
  char* w = end;
  const std::int64_t count = d.count();
  const bool negative = count < 0;
  std::uint64_t u = static_cast<std::uint64_t>(count);
  if (negative) u = ~u + 1;

  if (u < kSecond) {
    *--w = 's';
    int prec = 0;
    if (u == 0) {
      return "0s";
    } else if (u < kMicrosecond) {
      *--w = 'n';
    } else if (u < kMillisecond) {
      prec = 3;
      *--w = '\xB5';
      *--w = '\xC2';
    } else {
      prec = 6;
      *--w = 'm';
    }
    w = FormatFraction(w, u, prec);
    w = FormatInt(w, u);
  } else {
    *--w = 's';
    w = FormatFraction(w, u, 9);
    w = FormatInt(w, u % 60);
    u /= 60;
    if (u > 0) {
      *--w = 'm';
      w = FormatInt(w, u % 60);
      u /= 60;
      if (u > 0) {
        *--w = 'h';
        w = FormatInt(w, u);
      }
    }
  }
  if (negative) *--w = '-';
  return std::string(w, end);
}

}  // namespace common::runtime::util
