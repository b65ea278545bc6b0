/*
 * Windows host facts: the DNS host name converted from UTF-16 to UTF-8, and the program's path
 * from its module file name.
 */
#include <windows.h>

#include <string>

#include "common/platform/host.h"
#include "common/platform/unicode_windows.h"

namespace common::platform {
namespace {

// Reads GetLastError itself, so it has to be called straight after the failing call.
common::runtime::util::Error LastError(const char* call) {
  return common::runtime::util::Error::New(std::string(call) + " failed with error " +
                                           std::to_string(GetLastError()));
}

}  // namespace

tl::expected<std::string, common::runtime::util::Error> HostName() {
  DWORD size = 0;
  // The first call reports the size the name needs, terminating zero included.
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
  if (size == 0) return tl::make_unexpected(LastError("GetComputerNameExW"));
  std::wstring wide(size, L'\0');
  if (!GetComputerNameExW(ComputerNameDnsHostname, wide.data(), &size)) {
    return tl::make_unexpected(LastError("GetComputerNameExW"));
  }
  // On success size holds the length without the terminating zero, so this drops the zero.
  wide.resize(size);
  if (wide.empty()) return std::string();
  // The first conversion only measures the UTF-8 bytes; the second fills a string of exactly that
  // size.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return tl::make_unexpected(LastError("WideCharToMultiByte"));
  std::string name(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), name.data(), bytes,
                      nullptr, nullptr);
  return name;
}

std::string_view PathSeparators() { return "\\/"; }

std::string ExecutablePath() {
  wchar_t buffer[32768];
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer, 32768);
  // A result equal to the buffer size means the path was cut short, so it counts as unreadable.
  if (n == 0 || n >= 32768) return {};
  return Narrow(std::wstring_view(buffer, n));
}

}  // namespace common::platform
