#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

#include "common/platform/stacktrace.h"

namespace common::platform {
namespace {

constexpr int kMaxDepth = 128;

}  // namespace

// Not inlined: the first address backtrace() returns must lie in this
// function for the skip arithmetic to hold.
[[gnu::noinline]] std::vector<std::uintptr_t> CaptureStack(int skip, int maxFrames) {
  if (skip < 0) skip = 0;
  if (maxFrames <= 0) return {};
  void* raw[kMaxDepth];
  const int depth = backtrace(raw, kMaxDepth);
  // Usually raw[0] is inside CaptureStack, but an interposed backtrace (the
  // sanitizers have one) adds frames of its own: find ours by its symbol.
  int own = 0;
  for (int i = 0; i < depth && i < 4; ++i) {
    Dl_info info{};
    if (dladdr(raw[i], &info) != 0 &&
        info.dli_saddr == reinterpret_cast<void*>(&CaptureStack)) {
      own = i;
      break;
    }
  }
  const int first = own + 1 + skip;
  std::vector<std::uintptr_t> addresses;
  for (int i = first; i < depth && static_cast<int>(addresses.size()) < maxFrames; ++i) {
    addresses.push_back(reinterpret_cast<std::uintptr_t>(raw[i]));
  }
  return addresses;
}

StackFrame ResolveFrame(std::uintptr_t address) {
  StackFrame frame{"unknown", "unknown", 0};
  if (address == 0) return frame;
  // A return address may point just past the end of a function that ends in
  // a call; step back into the call instruction.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(address - 1), &info) == 0 || info.dli_sname == nullptr) {
    return frame;
  }
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
  frame.function = (status == 0 && demangled) ? demangled.get() : info.dli_sname;
  // Line tables would need the debug information parsed; the module path is
  // what can be had cheaply.
  if (info.dli_fname != nullptr && info.dli_fname[0] != '\0') frame.file = info.dli_fname;
  return frame;
}

}  // namespace common::platform
