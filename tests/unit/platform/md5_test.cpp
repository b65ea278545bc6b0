#include <gtest/gtest.h>

#include <string>

#include "common/platform/md5.h"

namespace common::platform {
namespace {

// The published test suite of the algorithm, whole and cut into parts: the
// parts are hashed one after the other, as if joined.
TEST(MD5Hex, MatchesTheReferenceDigestsWholeOrInParts) {
  struct Case {
    std::string text, digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MD5Hex({c.text}), c.digest) << c.text;
    const std::string_view text = c.text;
    const std::size_t cut = text.size() / 3;
    EXPECT_EQ(MD5Hex({text.substr(0, cut), "", text.substr(cut)}), c.digest) << c.text;
  }
}

}  // namespace
}  // namespace common::platform
