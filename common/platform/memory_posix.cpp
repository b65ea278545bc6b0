#include <sys/mman.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdint>

#include "common/platform/memory.h"

namespace common::platform {

namespace {
constexpr std::uintptr_t kHugePage = 2u << 20;
// Below this a buffer holds too few huge pages to be worth a system call.
constexpr std::size_t kLargeBuffer = 8u << 20;
}  // namespace

void AdviseLargeBuffer(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  if (size < kLargeBuffer) return;
  // Only whole huge pages inside the buffer: the advice covers pages, and the
  // pages at either end may hold other allocations.
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (last <= first) return;
  // Advice only: without it the buffer works the same, just slower to fill.
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void ShareOneHeap() {
#ifdef __GLIBC__
  ::mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace common::platform
