// Safe updates of small files that several plugin processes share: an
// exclusive lock between processes, and a whole-file replace that readers
// and crashes never see half done.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

#include "common/runtime/util/error.h"

namespace common::platform {

// An exclusive lock on a lock file, held until the object is destroyed. It
// excludes other processes and other FileLock objects of this process alike.
class FileLock {
 public:
  // Waits until the lock is ours. The lock file is created when missing and
  // left in place afterwards: removing it would let a waiting process lock a
  // file that no longer has a name.
  static tl::expected<FileLock, runtime::util::Error> Acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  void Release();

  // A file descriptor (POSIX) or a HANDLE (Windows).
  std::intptr_t handle_ = kNone;
};

// Replaces the whole content of `path` by writing a temporary file beside it
// and renaming that over it, so the file is always either old or new.
// Concurrent writers must hold a FileLock: the temporary name is fixed.
runtime::util::Error WriteFileAtomically(const std::filesystem::path& path,
                                         std::string_view content);

// Creates `path` as an empty file unless something already has that name.
// An existing file is never opened, so this needs no lock.
runtime::util::Error CreateFileIfMissing(const std::filesystem::path& path);

// The path as UTF-8 text, on every platform.
std::string PathText(const std::filesystem::path& path);

// "<op> <path>: <system text>", the system text starting lower-case.
runtime::util::Error PathError(std::string_view op, const std::filesystem::path& path,
                               std::error_code code);

}  // namespace common::platform
