/*
 * Turns return addresses into text with two lines per frame: the indent and function name, then a
 * tab, the file and the line.
 */
#include "common/platform/stacktrace.h"

namespace common::platform {

void AppendFrameText(std::string& out, std::uintptr_t address, std::string_view indent) {
  const StackFrame frame = ResolveFrame(address);
  out += indent;
  out += frame.function;
  out += "\n\t";
  out += frame.file;
  out += ':';
  out += std::to_string(frame.line);
  out += '\n';
}

std::string StackText(const std::vector<std::uintptr_t>& addresses) {
  std::string out;
  for (std::uintptr_t address : addresses) AppendFrameText(out, address);
  return out;
}

// Not inlined, so that `skip` counts from this function's caller.
[[gnu::noinline]] std::string StackText(int skip, int maxFrames) {
  // `skip + 1` also drops this function's own frame.
  return StackText(CaptureStack(skip + 1, maxFrames));
}

}  // namespace common::platform
