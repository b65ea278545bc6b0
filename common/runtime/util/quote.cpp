/*
 * Renders text as a double-quoted literal by decoding it one character at a time. Each valid
 * character is either escaped or copied as its original bytes; a byte that starts no valid
 * character is written as \xNN and skipped alone, so decoding resumes at the very next byte.
 */
#include "common/runtime/util/quote.h"

#include <cstdint>

#include "common/runtime/util/utf8.h"

namespace common::runtime::util {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Width of the character at the front of text and its code point; 0 when
// the first byte does not start a valid one.
int DecodeRune(std::string_view text, std::uint32_t& rune) {
  // Reads p[0] with no length check, so text must be non-empty; QuoteText calls it only inside its
  // non-empty loop.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  if (p[0] < 0x80) {
    rune = p[0];
    return 1;
  }
  return DecodeMultiByte(p, text.size(), rune);
}

void AppendHexByte(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace

std::string QuoteText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    std::uint32_t rune = 0;
    const int width = DecodeRune(text, rune);
    if (width == 0) {
      AppendHexByte(out, static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    switch (rune) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // Controls without a named escape, and DEL, become \xNN: byte 1 gives \x01.
        if (rune < 0x20 || rune == 0x7F) {
          AppendHexByte(out, static_cast<unsigned char>(rune));
        } else if ((rune >= 0x80 && rune <= 0x9F) || rune == 0x2028 || rune == 0x2029 ||
                   rune == 0xFEFF) {
          out += "\\u";
          for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(rune >> shift) & 15];
        } else {
          out.append(text.data(), static_cast<std::size_t>(width));
        }
    }
    text.remove_prefix(static_cast<std::size_t>(width));
  }
  out += '"';
  return out;
}

}  // namespace common::runtime::util
