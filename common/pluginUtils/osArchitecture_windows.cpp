/*
 * Answers the WOW64 question and toggles file-system redirection by calling kernel32 functions
 * found at run time. CheckIf64BitArchitecture takes its own reference to kernel32, resolves
 * IsWow64Process and GetCurrentProcess, and releases the reference on every path once the module
 * is loaded. Its failures carry the system's message text from SystemErrorText. DisableRedirection
 * and RevertRedirection resolve their function through KernelFunction and do nothing when it is
 * absent.
 */
#include <windows.h>

#include <string>

#include "common/pluginUtils/osArchitecture.h"
#include "common/runtime/util/format.h"

namespace common::pluginUtils {

namespace {

using runtime::util::Error;

// The functions are looked up by name so that the program also starts on
// systems that lack them (they do not exist before WOW64).
using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
using GetCurrentProcessFn = HANDLE(WINAPI*)();
using Wow64DisableFn = BOOL(WINAPI*)(PVOID*);
using Wow64RevertFn = BOOL(WINAPI*)(PVOID);

// Turns a Win32 error code into UTF-8 text, trimmed of the trailing line break and blanks the
// system appends; e.g. a code 12345 with no message text becomes "Winapi error #12345."
std::string SystemErrorText(DWORD code) {
  wchar_t* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its pointer
  // through the argument, hence the cast of &text and the LocalFree below.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result;
  if (length > 0 && text != nullptr) {
    std::wstring wide(text, length);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
      wide.pop_back();
    // The first call only measures the UTF-8 length; the second converts into the string sized to
    // it.
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), result.data(), size,
                        nullptr, nullptr);
  }
  if (text != nullptr) LocalFree(text);
  if (result.empty()) result = runtime::util::Format("Winapi error #%d.", code);
  return result;
}

template <class Fn>
Fn KernelFunction(const char* name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  // Falls back to loading the module when it is not already mapped; a null module yields a null
  // function, which the callers treat as absent.
  if (kernel == nullptr) kernel = LoadLibraryW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

}  // namespace

std::pair<bool, Error> CheckIf64BitArchitecture() {
  HMODULE kernel = LoadLibraryW(L"kernel32.dll");
  if (kernel == nullptr) {
    return {false, Error::New(runtime::util::Format("Failed to load kernel32.dll: %s",
                                                    SystemErrorText(GetLastError())))};
  }
  auto find = [&](const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(kernel, name));
  };
  std::pair<bool, Error> result{false, {}};
  auto isWow64Process = reinterpret_cast<IsWow64ProcessFn>(find("IsWow64Process"));
  auto getCurrentProcess = reinterpret_cast<GetCurrentProcessFn>(find("GetCurrentProcess"));
  if (isWow64Process == nullptr || getCurrentProcess == nullptr) {
    result.second = Error::New(
        runtime::util::Format("Failed to find %s procedure in kernel32.dll: %s",
                              isWow64Process == nullptr ? "IsWow64Process" : "GetCurrentProcess",
                              SystemErrorText(GetLastError())));
  } else if (HANDLE self = getCurrentProcess(); self == nullptr) {
    result.second =
        Error::New(runtime::util::Format("GetCurrentProcess: %s", SystemErrorText(GetLastError())));
  } else {
    // Only the flag counts: a failed call leaves it false, which means "not
    // WOW64" and keeps redirection alone.
    BOOL isWow64 = FALSE;
    isWow64Process(self, &isWow64);
    result.first = isWow64 != FALSE;
  }
  FreeLibrary(kernel);
  return result;
}

void DisableRedirection(RedirectionValue* slot) {
  if (auto disable = KernelFunction<Wow64DisableFn>("Wow64DisableWow64FsRedirection")) {
    disable(slot);
  }
}

void RevertRedirection(RedirectionValue saved) {
  if (auto revert = KernelFunction<Wow64RevertFn>("Wow64RevertWow64FsRedirection")) {
    revert(saved);
  }
}

}  // namespace common::pluginUtils
