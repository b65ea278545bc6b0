#include "common/platform/memory.h"

namespace common::platform {

// Large pages on Windows need a privilege that the plugin's accounts do not
// hold; buffers stay in ordinary pages.
void AdviseLargeBuffer(void*, std::size_t) {}

// The process heap is already one heap for all threads.
void ShareOneHeap() {}

}  // namespace common::platform
