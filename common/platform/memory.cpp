/*
 * Grows a string's storage only when needed and advises huge pages for the fresh part past its
 * content.
 */
#include "common/platform/memory.h"

namespace common::platform {

void ReserveLarge(std::string& s, std::size_t capacity) {
  if (capacity <= s.capacity()) return;
  s.reserve(capacity);
  AdviseLargeBuffer(s.data() + s.size(), s.capacity() - s.size());
}

}  // namespace common::platform
