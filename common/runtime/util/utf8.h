// Reading UTF-8 one character at a time, strictly: overlong forms, surrogates
// and values past U+10FFFF do not count as characters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace common::runtime::util {

// Width (2 to 4) of the valid multi-byte character at p (n bytes available)
// and its code point; 0 when the bytes there do not form one. ASCII is not
// handled here: callers deal with single bytes themselves.
inline int DecodeMultiByte(const unsigned char* p, std::size_t n, std::uint32_t& rune) {
  const unsigned char c = p[0];
  auto cont = [&](std::size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return 0;
    rune = ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    rune = ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    if (rune < 0x800 || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    rune = ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    if (rune < 0x10000 || rune > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

}  // namespace common::runtime::util
