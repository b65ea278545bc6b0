/*
 * Holds the shared parts of the file helpers: FileLock's move assignment and destructor, which
 * hand off to the platform's Release, and the path text and error messages the platform files use.
 */
#include <utility>

#include "common/platform/filelock.h"

namespace common::platform {

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // The lock this object held is dropped first, and other is left at kNone so that its
    // destructor releases nothing.
    Release();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

runtime::util::Error PathError(std::string_view op, const std::filesystem::path& path,
                               std::error_code code) {
  std::string reason = code.message();
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  // Windows texts end with a full stop and a line end; the message is one line.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  return runtime::util::Error::New(std::string(op) + " " + PathText(path) + ": " + reason);
}

}  // namespace common::platform
