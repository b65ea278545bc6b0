// Reading /proc in tests without tripping over processes that end meanwhile.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace testsupport {

// The whole of a /proc file, or "" if it cannot be read. A process that ends
// between open and read makes read fail with ESRCH; std::ifstream would throw
// from inside the stream buffer there.
inline std::string ReadProcFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string data;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) data.clear();
    break;
  }
  ::close(fd);
  return data;
}

}  // namespace testsupport
