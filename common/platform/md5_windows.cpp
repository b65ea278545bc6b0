// windows.h first: bcrypt.h needs its types.
#include <windows.h>

#include <bcrypt.h>

#include <stdexcept>

#include "common/platform/md5.h"

namespace common::platform {

namespace {

// An MD5 digest is 16 bytes, which become 32 hex digits.
constexpr ULONG kDigestSize = 16;

// BCrypt takes ULONG lengths; larger parts go in slices.
constexpr std::size_t kMaxSlice = 0x40000000;

void Check(NTSTATUS status, const char* what) {
  if (!BCRYPT_SUCCESS(status)) throw std::runtime_error(what);
}

// Owns a BCrypt MD5 provider and one hash object; the destructor frees both, so a throw from
// Update or Finish leaks neither.
class Hash {
 public:
  Hash() {
    Check(BCryptOpenAlgorithmProvider(&alg_, BCRYPT_MD5_ALGORITHM, nullptr, 0),
          "MD5 is not available");
    // The destructor does not run when a constructor throws, so the provider opened above is
    // closed here first.
    if (!BCRYPT_SUCCESS(BCryptCreateHash(alg_, &hash_, nullptr, 0, nullptr, 0, 0))) {
      BCryptCloseAlgorithmProvider(alg_, 0);
      throw std::runtime_error("MD5 hash object could not be created");
    }
  }
  ~Hash() {
    BCryptDestroyHash(hash_);
    BCryptCloseAlgorithmProvider(alg_, 0);
  }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;

  void Update(std::string_view bytes) {
    while (!bytes.empty()) {
      // Example: 0x50000000 bytes go in as 0x40000000, then 0x10000000.
      const std::size_t n = bytes.size() < kMaxSlice ? bytes.size() : kMaxSlice;
      Check(BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                           static_cast<ULONG>(n), 0),
            "MD5 update failed");
      bytes.remove_prefix(n);
    }
  }
  void Finish(UCHAR (&digest)[kDigestSize]) {
    Check(BCryptFinishHash(hash_, digest, kDigestSize, 0), "MD5 final failed");
  }

 private:
  BCRYPT_ALG_HANDLE alg_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

// Any failing BCrypt call throws std::runtime_error out of here; parts are hashed in order, and an
// empty part adds nothing.
std::string MD5Hex(std::initializer_list<std::string_view> parts) {
  Hash hash;
  for (std::string_view part : parts) hash.Update(part);
  UCHAR digest[kDigestSize];
  hash.Finish(digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(kDigestSize * 2);
  for (UCHAR b : digest) {
    // High nibble first, so byte 0x3f becomes "3f".
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0f];
  }
  return hex;
}

}  // namespace common::platform
