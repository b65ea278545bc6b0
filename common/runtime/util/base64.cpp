/*
 * Converts between bytes and standard base64 text. Encoding turns each three input bytes into four
 * alphabet symbols and closes a one- or two-byte tail with '=' padding. Decoding looks each
 * character up in a reverse table built at compile time, gathers four symbols per quantum while
 * skipping CR and LF, and treats padding as the end of the data, reporting failures through
 * IllegalAt with a byte offset into the given text.
 */
#include "common/runtime/util/base64.h"

#include <array>
#include <cstdint>

namespace common::runtime::util {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kInvalid = 0xFF;

// Every entry starts as kInvalid and only the 64 alphabet characters get their index, so one
// lookup tells a symbol from anything else; '=' and line breaks stay invalid and are handled by
// the decoder.
constexpr std::array<unsigned char, 256> MakeDecodeMap() {
  std::array<unsigned char, 256> map{};
  for (auto& v : map) v = kInvalid;
  for (unsigned char i = 0; i < 64; ++i) map[static_cast<unsigned char>(kAlphabet[i])] = i;
  return map;
}
constexpr auto kDecodeMap = MakeDecodeMap();

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

Error IllegalAt(std::size_t offset) {
  return Error::New("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // Length is rounded up to whole quanta and prefilled with '=', so the tail below writes only
  // data symbols and the padding is already in place: 4 input bytes give (4+2)/3*4 = 8 characters,
  // the last two '='.
  std::string out((n + 2) / 3 * 4, '=');
  char* w = out.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    *w++ = kAlphabet[v >> 18];
    *w++ = kAlphabet[(v >> 12) & 63];
    *w++ = kAlphabet[(v >> 6) & 63];
    *w++ = kAlphabet[v & 63];
  }
  // One leftover byte yields two symbols, two yield three; "M" (0x4D) gives indexes 19 and 16, so
  // "TQ==".
  if (i < n) {
    std::uint32_t v = std::uint32_t{p[i]} << 16;
    if (i + 1 < n) v |= std::uint32_t{p[i + 1]} << 8;
    *w++ = kAlphabet[v >> 18];
    *w++ = kAlphabet[(v >> 12) & 63];
    if (i + 1 < n) *w++ = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

tl::expected<std::string, Error> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t n = text.size();
  std::size_t si = 0;
  while (true) {
    // One quantum of four symbols; line breaks in between do not count.
    std::uint32_t value = 0;
    int symbols = 0;
    bool padded = false;
    while (symbols < 4) {
      if (si == n) {
        // Text may end only between quanta; empty text decodes to an empty string.
        if (symbols == 0) return out;
        // Text that ends inside a quantum lacks its padding.
        return tl::make_unexpected(IllegalAt(si - static_cast<std::size_t>(symbols)));
      }
      const char c = text[si++];
      const unsigned char decoded = kDecodeMap[static_cast<unsigned char>(c)];
      if (decoded != kInvalid) {
        value = (value << 6) | decoded;
        ++symbols;
        continue;
      }
      if (IsLineBreak(c)) continue;
      // '=' is legal only as the third or fourth symbol; any other byte outside the alphabet is
      // reported at its own offset, hence si - 1 after the advance.
      if (c != '=' || symbols < 2) return tl::make_unexpected(IllegalAt(si - 1));
      if (symbols == 2) {
        // "xx" needs "==": a second "=" must follow, line breaks allowed.
        while (si < n && IsLineBreak(text[si])) ++si;
        if (si == n) return tl::make_unexpected(IllegalAt(n));
        if (text[si] != '=') return tl::make_unexpected(IllegalAt(si - 1));
        ++si;
      }
      // Padding ends the data: only line breaks may follow.
      while (si < n && IsLineBreak(text[si])) ++si;
      if (si < n) return tl::make_unexpected(IllegalAt(si));
      padded = true;
      break;
    }
    // Left-align short quanta; bits below the last whole byte are ignored.
    value <<= 6 * (4 - symbols);
    out += static_cast<char>(value >> 16);
    if (symbols >= 3) out += static_cast<char>((value >> 8) & 0xFF);
    if (symbols == 4) out += static_cast<char>(value & 0xFF);
    if (padded) return out;
  }
}

}  // namespace common::runtime::util
