/*
 * Backs the standard streams on POSIX with the raw descriptors for input, output and error. Each
 * reader and writer wraps one descriptor and retries calls that a signal interrupted. Other
 * failures become errors that carry the strerror text. The three instances are created on first
 * use and then shared for the rest of the process. A writer widens its pipe once, the first time a
 * single write reaches 1 MiB.
 */
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "common/platform/pipe_posix.h"
#include "common/platform/stdio.h"

namespace common::platform {
namespace {

using runtime::util::Error;

// errno is read here, so this must be called right after the failing call, before anything else
// can change it.
Error SystemError(const char* what) {
  return Error::New(std::string(what) + ": " + std::strerror(errno));
}

class DescriptorReader : public runtime::util::Reader {
 public:
  explicit DescriptorReader(int fd) : fd_(fd) {}

  tl::expected<std::size_t, Error> Read(char* buffer, std::size_t n) override {
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, n);
      // A count of 0 is passed through as the end of the stream.
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return tl::unexpected(SystemError("read"));
    }
  }

 private:
  int fd_;
};

class DescriptorWriter : public runtime::util::Writer {
 public:
  explicit DescriptorWriter(int fd) : fd_(fd) {}

  Error Write(std::string_view bytes) override {
    if (bytes.size() >= kLargeWrite) Widen();
    while (!bytes.empty()) {
      const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        return SystemError("write");
      }
      // A partial write leaves the rest in bytes for the next round. For example, 100 bytes of
      // which 60 were taken continue with the last 40.
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
  }

 private:
  static constexpr std::size_t kLargeWrite = 1 << 20;

  // Once, for the first large write: a large response through a pipe of the
  // default size means a switch to the reader and back for every 64 KiB.
  void Widen() {
    // exchange makes sure only one call ever reaches WidenPipe, even when threads write large
    // blocks at the same time.
    if (!widened_.exchange(true)) WidenPipe(fd_);
  }

  int fd_;
  std::atomic<bool> widened_{false};
};

}  // namespace

std::shared_ptr<runtime::util::Reader> StandardInput() {
  static const auto stream = std::make_shared<DescriptorReader>(STDIN_FILENO);
  return stream;
}

std::shared_ptr<runtime::util::Writer> StandardOutput() {
  static const auto stream = std::make_shared<DescriptorWriter>(STDOUT_FILENO);
  return stream;
}

std::shared_ptr<runtime::util::Writer> StandardError() {
  static const auto stream = std::make_shared<DescriptorWriter>(STDERR_FILENO);
  return stream;
}

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace common::platform
