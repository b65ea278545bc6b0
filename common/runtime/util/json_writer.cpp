#include "common/runtime/util/json_writer.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/runtime/util/utf8.h"

namespace common::runtime::util {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// For each byte: 0 when it is copied as it is, 1 when it needs an escape,
// 2 when it starts (or is a broken piece of) a multi-byte character.
constexpr std::array<unsigned char, 256> MakeByteClasses() {
  std::array<unsigned char, 256> classes{};
  for (int c = 0; c < 0x20; ++c) classes[c] = 1;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) classes[c] = 1;
  for (int c = 0x80; c < 0x100; ++c) classes[c] = 2;
  return classes;
}
constexpr auto kByteClasses = MakeByteClasses();

void AppendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    default: {
      // Other controls and the HTML-significant <, > and &.
      const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(escape, sizeof escape);
    }
  }
}

// Where the first byte that is not copied as it is lies in a block of plain
// text: a control, a byte of a multi-byte character, or one of " \ < > &.
// Returns the block's length when there is none, so runs of plain text, the
// bulk of script output, go by a block at a time.
#if defined(__SSE2__)
constexpr std::size_t kBlock = 16;
std::size_t FirstNeedingAttention(const unsigned char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Signed compare: 0x80-0xFF are negative, so below 0x20 as well.
  __m128i hit = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  for (char c : {'"', '\\', '<', '>', '&'})
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
  const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
  return mask == 0 ? kBlock : static_cast<std::size_t>(__builtin_ctz(mask));
}
#else
constexpr std::size_t kBlock = 8;
std::size_t FirstNeedingAttention(const unsigned char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  const auto zeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v; };
  std::uint64_t hit = word | ((word - kOnes * 0x20) & ~word);  // >= 0x80, < 0x20
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) hit |= zeroByte(word ^ (kOnes * c));
  hit &= kHigh;
  if (hit == 0) return kBlock;
  // Borrows can mark bytes above a real hit, never below it: the lowest mark
  // is exact (on little-endian machines, which are all we build for).
  return static_cast<std::size_t>(__builtin_ctzll(hit)) / 8;
}
#endif

template <class Integer>
void AppendInteger(std::string& out, Integer value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  // Room for some escapes as well (text output has a line feed every few
  // dozen bytes), so that a large text is not copied again to grow.
  out.reserve(out.size() + text.size() + text.size() / 8 + 2);
  out += '"';
  AppendJsonStringContent(out, text);
  out += '"';
}

void AppendJsonStringContent(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Bytes that need no change are copied in runs; only escapes are appended
  // one by one.
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < n) {
    if (n - i >= kBlock) {
      const std::size_t skip = FirstNeedingAttention(p + i);
      i += skip;
      if (skip == kBlock) continue;
    }
    const unsigned char cls = kByteClasses[p[i]];
    if (cls == 0) {
      ++i;
      continue;
    }
    std::uint32_t rune = 0;
    int width = 0;
    if (cls == 2) {
      width = DecodeMultiByte(p + i, n - i, rune);
      // Valid characters stay in the run, except the line and paragraph
      // separators that break JavaScript string literals.
      if (width != 0 && rune != 0x2028 && rune != 0x2029) {
        i += static_cast<std::size_t>(width);
        continue;
      }
    }
    out.append(text.data() + run, i - run);
    if (cls == 1) {
      AppendEscape(out, p[i]);
      i += 1;
    } else if (width == 0) {
      out += "\\ufffd";
      i += 1;
    } else {
      out += rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += static_cast<std::size_t>(width);
    }
    run = i;
  }
  out.append(text.data() + run, n - run);
}

std::size_t JsonSafeCut(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Only a valid character is escaped as more than one byte at a time; it
  // starts with a lead byte at most three bytes before a continuation byte.
  // Any other byte is taken alone, so a cut before it changes nothing.
  if ((byte(at) & 0xC0) != 0x80) return at;
  for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
    if (byte(at - back) >= 0xC0) return at - back;
  }
  return at;
}

JsonWriter& JsonWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  levels_.push_back({false, true});
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) Newline();
  out_ += '}';
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  levels_.push_back({true, true});
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) Newline();
  out_ += ']';
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  Newline();
  AppendJsonString(out_, key);
  out_ += indent_ > 0 ? ": " : ":";
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
  BeforeValue();
  AppendJsonString(out_, value);
  return *this;
}

JsonWriter& JsonWriter::Int(std::int64_t value) {
  BeforeValue();
  AppendInteger(out_, value);
  return *this;
}

JsonWriter& JsonWriter::Uint(std::uint64_t value) {
  BeforeValue();
  AppendInteger(out_, value);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::Raw(std::string_view json) {
  BeforeValue();
  out_ += json;
  return *this;
}

// A value after a key follows the ": "; a value in an array gets its comma
// and its own line; a top-level value needs nothing.
void JsonWriter::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  Newline();
}

void JsonWriter::Newline() {
  if (indent_ <= 0) return;
  out_ += '\n';
  out_.append(levels_.size() * static_cast<std::size_t>(indent_), ' ');
}

}  // namespace common::runtime::util
