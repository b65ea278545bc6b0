#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/platform/filelock.h"

namespace common::platform {

using runtime::util::Error;

namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

}  // namespace

tl::expected<FileLock, Error> FileLock::Acquire(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return tl::unexpected(PathError("open", path, LastError()));
  // flock belongs to the open file description, so two locks taken in one
  // process exclude each other as well (fcntl locks would not).
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const std::error_code code = LastError();
    ::close(fd);
    return tl::unexpected(PathError("flock", path, code));
  }
  return FileLock(fd);
}

void FileLock::Release() {
  if (handle_ == kNone) return;
  // Closing the descriptor drops the lock.
  ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

Error CreateFileIfMissing(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? Error() : PathError("open", path, LastError());
  ::close(fd);
  return {};
}

Error WriteFileAtomically(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return PathError("open", temp, LastError());
  auto fail = [&](std::string_view op, const std::filesystem::path& which) {
    const std::error_code code = LastError();
    ::close(fd);
    ::unlink(temp.c_str());
    return PathError(op, which, code);
  };
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", temp);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  // On disk before the rename, so that a power cut leaves the old file or the
  // new one, not an empty one.
  if (::fsync(fd) != 0) return fail("sync", temp);
  if (::close(fd) != 0) {
    const std::error_code code = LastError();
    ::unlink(temp.c_str());
    return PathError("close", temp, code);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::error_code code = LastError();
    ::unlink(temp.c_str());
    return PathError("rename", path, code);
  }
  return {};
}

}  // namespace common::platform
