// Call-stack capture, resolved to function, file and line where the
// platform can.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace common::platform {

struct StackFrame {
  std::string function;  // "unknown" when it cannot be resolved
  std::string file;      // "unknown" when it cannot be resolved
  int line = 0;
};

// Up to `maxFrames` return addresses of the calling thread, innermost first,
// skipping `skip` frames above the caller of CaptureStack.
std::vector<std::uintptr_t> CaptureStack(int skip, int maxFrames);
StackFrame ResolveFrame(std::uintptr_t address);

// The current stack as text, one "function\n\tfile:line\n" block per frame.
std::string StackText(int skip, int maxFrames = 32);

}  // namespace common::platform
