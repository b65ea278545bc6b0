#include <errno.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include "common/platform/host.h"

namespace common::platform {

tl::expected<std::string, common::runtime::util::Error> HostName() {
  // HOST_NAME_MAX leaves out the terminating zero; one more byte for it, and
  // a known end even when a name was cut short.
  char name[HOST_NAME_MAX + 2] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    return tl::make_unexpected(
        common::runtime::util::Error::New(std::string("gethostname: ") + strerror(errno)));
  }
  return std::string(name);
}

std::string_view PathSeparators() { return "/"; }

std::string ExecutablePath() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  return n > 0 && static_cast<std::size_t>(n) < sizeof buffer ? std::string(buffer, static_cast<std::size_t>(n))
                                                               : std::string();
}

}  // namespace common::platform
