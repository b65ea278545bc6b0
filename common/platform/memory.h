// Large buffers that are filled right after they are made: a script's whole
// output, and the JSON text made of it.
#pragma once

#include <cstddef>
#include <string>

namespace common::platform {

// Asks the system to back the untouched buffer with huge pages where it
// offers them. Faulting in a hundred megabytes one small page at a time costs
// more than filling it, many times more inside a virtual machine. Small
// buffers and systems without huge pages are left as they are.
void AdviseLargeBuffer(void* data, std::size_t size);

// s.reserve(capacity), with the advice for the new storage.
void ReserveLarge(std::string& s, std::size_t capacity);

// One heap for all threads. The plugin's few threads seldom allocate at the
// same time, and a heap of its own for each costs more to set up (a large
// reservation and its first pages) than a whole short task takes.
void ShareOneHeap();

}  // namespace common::platform
