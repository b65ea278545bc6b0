// Pipes of the POSIX build.
#pragma once

#include <fcntl.h>

namespace common::platform {

// Larger pipes mean fewer switches between writer and reader for big
// outputs (the default holds 64 KiB). Only pipes take it, and failing is
// harmless: the default still works.
inline void WidenPipe(int fd) {
#ifdef F_SETPIPE_SZ
  ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#else
  (void)fd;
#endif
}

}  // namespace common::platform
