// clang-format off
#include <windows.h>
#include <dbghelp.h>
// clang-format on

#include <mutex>

#include "common/platform/stacktrace.h"

namespace common::platform {
namespace {

constexpr int kMaxDepth = 62;  // the limit of CaptureStackBackTrace on older systems

// DbgHelp is single-threaded: every call into it holds this lock.
std::mutex& SymbolLock() {
  static std::mutex lock;
  return lock;
}

// Initialises the symbol handler once, on the first ResolveFrame. A failed SymInitialize is
// remembered, so every later lookup returns "unknown" without retrying.
bool SymbolsReady() {
  static const bool ready = [] {
    // Undecorated names, symbols loaded per module only when first looked up, and line information
    // so that SymGetLineFromAddr64 can succeed.
    SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
    return SymInitialize(GetCurrentProcess(), nullptr, TRUE) != FALSE;
  }();
  return ready;
}

// Path of the module that holds the address, used as the file name when there is no line
// information. Empty when no module holds it. The unchanged reference count means the handle needs
// no release here.
std::string ModulePath(DWORD64 address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(address), &module)) {
    return {};
  }
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
  return n == 0 ? std::string() : std::string(path, n);
}

}  // namespace

[[gnu::noinline]] std::vector<std::uintptr_t> CaptureStack(int skip, int maxFrames) {
  if (skip < 0) skip = 0;
  if (maxFrames <= 0) return {};
  void* raw[kMaxDepth];
  // Skipping one more drops CaptureStack's own frame.
  const USHORT depth = CaptureStackBackTrace(static_cast<DWORD>(skip + 1),
                                             static_cast<DWORD>(kMaxDepth), raw, nullptr);
  std::vector<std::uintptr_t> addresses;
  // depth counts only the frames after the skipped ones and is capped by kMaxDepth, so maxFrames
  // 100 still yields at most 62 addresses.
  for (USHORT i = 0; i < depth && static_cast<int>(addresses.size()) < maxFrames; ++i) {
    addresses.push_back(reinterpret_cast<std::uintptr_t>(raw[i]));
  }
  return addresses;
}

StackFrame ResolveFrame(std::uintptr_t address) {
  StackFrame frame{"unknown", "unknown", 0};
  if (address == 0) return frame;
  const DWORD64 lookup = static_cast<DWORD64>(address) - 1;  // inside the call instruction
  std::lock_guard<std::mutex> guard(SymbolLock());
  if (!SymbolsReady()) return frame;

  // Room for the struct plus MAX_SYM_NAME name characters. MaxNameLen tells DbgHelp how much of
  // the trailing Name array it may fill.
  alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + MAX_SYM_NAME];
  auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = MAX_SYM_NAME;
  DWORD64 displacement = 0;
  if (!SymFromAddr(GetCurrentProcess(), lookup, &displacement, symbol)) return frame;
  frame.function.assign(symbol->Name, symbol->NameLen);

  IMAGEHLP_LINE64 line{};
  line.SizeOfStruct = sizeof(line);
  DWORD lineDisplacement = 0;
  if (SymGetLineFromAddr64(GetCurrentProcess(), lookup, &lineDisplacement, &line) &&
      line.FileName != nullptr) {
    frame.file = line.FileName;
    frame.line = static_cast<int>(line.LineNumber);
  } else if (std::string module = ModulePath(lookup); !module.empty()) {
    frame.file = module;
  }
  return frame;
}

}  // namespace common::platform
