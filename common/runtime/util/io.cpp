/*
 * Reads a whole stream into a string, calling Read in 64 KiB chunks until it returns 0;
 * StringReader serves an in-memory string from a moving offset.
 */
#include "common/runtime/util/io.h"

#include <algorithm>
#include <cstring>

namespace common::runtime::util {

tl::expected<std::string, Error> ReadAll(Reader& reader) {
  std::string data;
  char buffer[64 * 1024];
  for (;;) {
    auto n = reader.Read(buffer, sizeof buffer);
    if (!n) return tl::unexpected(n.error());
    if (*n == 0) return data;
    data.append(buffer, *n);
  }
}

tl::expected<std::size_t, Error> StringReader::Read(char* buffer, std::size_t n) {
  // Once offset_ reaches the end, count is 0, which ReadAll takes as end of stream.
  const std::size_t count = std::min(n, data_.size() - offset_);
  std::memcpy(buffer, data_.data() + offset_, count);
  offset_ += count;
  return count;
}

}  // namespace common::runtime::util
