// The digest functions proper, not the EVP layer: EVP_md5 drags in
// OpenSSL's provider machinery, whose tables every plugin start would then
// relocate (a few hundred kilobytes touched for a hash that most tasks
// never compute).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include "common/platform/md5.h"

namespace common::platform {

std::string MD5Hex(std::initializer_list<std::string_view> parts) {
  MD5_CTX ctx;
  MD5_Init(&ctx);
  for (std::string_view part : parts) {
    if (!part.empty()) MD5_Update(&ctx, part.data(), part.size());
  }
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5_Final(digest, &ctx);

  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * MD5_DIGEST_LENGTH);
  for (unsigned char byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0f];
  }
  return hex;
}

}  // namespace common::platform
