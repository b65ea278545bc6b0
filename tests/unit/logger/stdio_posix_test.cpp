#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "common/platform/stdio.h"

namespace common::platform {
namespace {

// Points standard descriptor `fd` at one end of a pipe for the test's span
// and gives the other end to the test.
class RedirectedStream {
 public:
  explicit RedirectedStream(int fd) : fd_(fd), saved_(dup(fd)) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    const bool reading = fd == STDIN_FILENO;
    dup2(reading ? ends[0] : ends[1], fd);
    close(reading ? ends[0] : ends[1]);
    other_ = reading ? ends[1] : ends[0];
  }
  ~RedirectedStream() {
    dup2(saved_, fd_);
    close(saved_);
    if (other_ >= 0) close(other_);
  }
  int Other() const { return other_; }
  void CloseOther() {
    close(other_);
    other_ = -1;
  }

 private:
  int fd_;
  int saved_;
  int other_ = -1;
};

TEST(StandardStreams, WriterHandsOverEveryByteAndReaderReadsToTheEnd) {
  // More than a pipe holds, so the write has to wait for the reader.
  const std::string big(300 * 1024, 'x');
  {
    RedirectedStream err(STDERR_FILENO);
    std::string received;
    std::thread reader([&] {
      char buffer[4096];
      ssize_t n;
      while (received.size() < big.size() && (n = read(err.Other(), buffer, sizeof buffer)) > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
      }
    });
    EXPECT_FALSE(StandardError()->Write(big));
    reader.join();
    EXPECT_EQ(received, big);
  }
  {
    RedirectedStream in(STDIN_FILENO);
    std::thread writer([&] {
      EXPECT_EQ(write(in.Other(), big.data(), big.size()), static_cast<ssize_t>(big.size()));
      in.CloseOther();
    });
    const auto all = runtime::util::ReadAll(*StandardInput());
    writer.join();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, big);
  }
}

TEST(StandardStreams, WriteToAClosedStreamIsAnError) {
  const int saved = dup(STDOUT_FILENO);
  close(STDOUT_FILENO);
  const runtime::util::Error err = StandardOutput()->Write("lost");
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_TRUE(err);
  EXPECT_FALSE(DiscardWriter().Write("anything"));
}

}  // namespace
}  // namespace common::platform
