// Call-stack capture, resolved to function, file and line where the
// platform can.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common::platform {

struct StackFrame {
  std::string function;  // "unknown" when it cannot be resolved
  std::string file;      // "unknown" when it cannot be resolved
  int line = 0;
};

// Up to `maxFrames` return addresses of the calling thread, innermost first.
// With skip 0 the first address lies in the function that called
// CaptureStack; every step of `skip` drops one more frame, so a helper that
// captures on behalf of its caller passes 1.
std::vector<std::uintptr_t> CaptureStack(int skip, int maxFrames);

// Resolves a return address from CaptureStack. A frame whose function cannot
// be named comes back as "unknown", "unknown", 0.
StackFrame ResolveFrame(std::uintptr_t address);

// The stack as text, one "function\n\tfile:line\n" block per frame; `skip`
// counts as for CaptureStack, from the caller of StackText.
std::string StackText(int skip, int maxFrames = 32);

// Appends one resolved frame: `indent`, the function, a line feed, a tab,
// file:line and a line feed.
void AppendFrameText(std::string& out, std::uintptr_t address, std::string_view indent = {});

// Renders already captured addresses in the StackText layout.
std::string StackText(const std::vector<std::uintptr_t>& addresses);

}  // namespace common::platform
