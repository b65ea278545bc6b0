/*
 * Checks Base64Encode and Base64Decode on the standard alphabet with = padding. The tests cover
 * round trips, the skipping of CR and LF in input, and error messages that give the byte offset
 * where decoding failed.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/runtime/util/base64.h"

namespace common::runtime::util {
namespace {

TEST(Base64, EncodesWithPadding) {
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8="},
  };
  // Each encoding must decode back to its bytes. The last case covers the + and / characters.
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    auto back = Base64Decode(c.text);
    ASSERT_TRUE(back.has_value()) << c.text << ": " << back.error().Message();
    EXPECT_EQ(*back, c.bytes);
  }
}

// Joins three runs of byte values and requires the decoded result to equal the input exactly.
TEST(Base64, RoundTripsEveryByte) {
  std::string bytes;
  for (int round = 0; round < 3; ++round) {
    for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
    bytes.pop_back();  // vary the length modulo 3
  }
  auto back = Base64Decode(Base64Encode(bytes));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, bytes);
}

TEST(Base64, SkipsLineBreaks) {
  // CR and LF are skipped anywhere, even between the two padding signs. Only the first four
  // decoded bytes are compared.
  for (const char* text :
       {"Zm9v\r\nYmFy", "Zm9vYmFy\n", "\nZ\rm9vYm\r\nFy", "Zm9vYg=\r\n=", "Zm9vYg==\r\n"}) {
    auto got = Base64Decode(text);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().Message();
    EXPECT_EQ(got->substr(0, 4), "foob") << text;
  }
  // Bits below the last whole byte are not checked.
  EXPECT_EQ(Base64Decode("Zm9=").value(), "fo");
}

// Offsets count raw input bytes, line breaks included, so "Zm9v\r\n!" fails at 6. An incomplete
// final group fails at its start, 4 for "Zm9vYg", and half padding fails at the end of input, 7.
// Data after padding, blanks, and the URL-safe - and _ are also rejected.
TEST(Base64, RejectsWithOffset) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"Zm9vYg", "illegal base64 data at input byte 4"},  // padding missing
      {"Zm9vY", "illegal base64 data at input byte 4"},
      {"Zm9vYg=", "illegal base64 data at input byte 7"},    // half the padding
      {"Zm9v!mFy", "illegal base64 data at input byte 4"},   // outside the alphabet
      {"Zm9v YmFy", "illegal base64 data at input byte 4"},  // blanks are not skipped
      {"Zm9v\r\n!", "illegal base64 data at input byte 6"},  // offset counts line breaks
      {"Zg==Zg==", "illegal base64 data at input byte 4"},   // data after padding
      {"Z===", "illegal base64 data at input byte 1"},
      {"====", "illegal base64 data at input byte 0"},
      {"Zm8=x", "illegal base64 data at input byte 4"},
      {"Zm-_", "illegal base64 data at input byte 2"},  // URL alphabet
  };
  for (const auto& c : cases) {
    auto got = Base64Decode(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().Message(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace common::runtime::util
