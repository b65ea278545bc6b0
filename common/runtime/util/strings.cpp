/*
 * ASCII-only text helpers: case folding, white-space trimming, a strict 64-bit decimal parser and
 * a placeholder for withheld text. Bytes outside ASCII are never folded or trimmed, so UTF-8
 * passes through unchanged.
 */
#include "common/runtime/util/strings.h"

#include <charconv>

namespace common::runtime::util {

namespace {

char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

std::string ToLowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerASCII(c);
  return out;
}

// Text made only of white space comes back empty.
std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

tl::expected<std::int64_t, Error> ParseInt64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  // At most one sign is taken off; from_chars on an unsigned type accepts no sign or blank, so
  // "+-5" or " 5" fails as invalid syntax.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // The message quotes the text as given, sign included.
  std::string quoted(1, '"');
  quoted.append(text).push_back('"');
  if (digits.empty()) {
    return tl::unexpected(Error::New("strconv.ParseInt: parsing " + quoted + ": invalid syntax"));
  }
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // Trailing junk such as "12a" is invalid syntax; too many digits is not, since from_chars still
  // consumes them all and reports out of range.
  if (end != digits.data() + digits.size() ||
      (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return tl::unexpected(Error::New("strconv.ParseInt: parsing " + quoted + ": invalid syntax"));
  }
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  // A negative value may reach one past INT64_MAX: "-9223372036854775808" is accepted, while the
  // same digits without the sign are out of range.
  if (ec == std::errc::result_out_of_range || magnitude > kMax + (negative ? 1 : 0)) {
    return tl::unexpected(
        Error::New("strconv.ParseInt: parsing " + quoted + ": value out of range"));
  }
  // Negating in unsigned arithmetic cannot overflow int64; for magnitude 2^63 the result converts
  // to INT64_MIN.
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

std::string RedactedText(std::string_view text) {
  std::string out(1, '[');
  // A 12-byte text gives "[12 bytes withheld]"; only its length is used.
  out.append(std::to_string(text.size())).append(" bytes withheld]");
  return out;
}

}  // namespace common::runtime::util
