// Decoding never crashes on any text, and decoding an encoding gives back the
// original bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/runtime/util/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace common::runtime::util;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto decoded = Base64Decode(bytes);
  if (decoded && decoded->size() > bytes.size()) std::abort();
  auto back = Base64Decode(Base64Encode(bytes));
  if (!back || *back != bytes) std::abort();
  return 0;
}
