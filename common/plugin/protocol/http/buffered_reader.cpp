/*
 * Wraps a Reader with a buffer of at least 16 bytes, so that ReadLine can scan for line ends and
 * Read can hand out what is left. begin_ and end_ mark the unread part of the buffer, and Fill
 * resets them and reads once from the source. The first error or end of stream is kept. Once the
 * buffer is empty, every later call reports it again instead of reading more.
 */
#include "common/plugin/protocol/http/buffered_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace common::plugin::protocol::http {

BufferedReader::BufferedReader(std::shared_ptr<runtime::util::Reader> source, std::size_t size)
    : source_(std::move(source)), buffer_(std::max<std::size_t>(size, 16)) {}

bool BufferedReader::Fill() {
  // Called only when everything buffered has been consumed, so resetting the positions drops no
  // data.
  begin_ = end_ = 0;
  if (eof_ || error_) return false;
  if (!source_) {
    eof_ = true;
    return false;
  }
  auto n = source_->Read(buffer_.data(), buffer_.size());
  if (!n) {
    error_ = n.error();
    return false;
  }
  if (*n == 0) {
    eof_ = true;
    return false;
  }
  end_ = *n;
  return true;
}

tl::expected<std::size_t, Error> BufferedReader::Read(char* buffer, std::size_t n) {
  if (n == 0) return 0;
  if (begin_ == end_) {
    if (error_) return tl::unexpected(error_);
    if (eof_ || !source_) return 0;
    // Large reads bypass the buffer instead of copying through it.
    if (n >= buffer_.size()) {
      auto got = source_->Read(buffer, n);
      if (!got) {
        error_ = got.error();
        return tl::unexpected(error_);
      }
      // A bypassing read of 0 also ends the stream, so later calls stop at eof_.
      if (*got == 0) eof_ = true;
      return *got;
    }
    if (!Fill()) return error_ ? tl::expected<std::size_t, Error>(tl::unexpected(error_)) : 0;
  }
  const std::size_t count = std::min(n, end_ - begin_);
  std::memcpy(buffer, buffer_.data() + begin_, count);
  begin_ += count;
  return count;
}

tl::expected<BufferedReader::LineEnd, Error> BufferedReader::ReadLine(std::string& line,
                                                                      std::size_t limit) {
  std::size_t taken = 0;
  for (;;) {
    // The scan stops at the limit. For example, limit 10 with 4 bytes already taken looks at no
    // more than 6 buffered bytes.
    const std::size_t scan = std::min(end_ - begin_, limit - taken);
    const char* start = buffer_.data() + begin_;
    if (const void* nl = std::memchr(start, '\n', scan)) {
      const std::size_t count = static_cast<const char*>(nl) - start + 1;
      line.append(start, count);
      begin_ += count;
      return LineEnd::kNewline;
    }
    line.append(start, scan);
    begin_ += scan;
    taken += scan;
    // This is checked before refilling, so a line of exactly limit bytes without '\n' reports
    // kLimit instead of reading further.
    if (taken == limit) return LineEnd::kLimit;
    if (!Fill()) {
      if (error_) return tl::unexpected(error_);
      return LineEnd::kEof;
    }
  }
}

}  // namespace common::plugin::protocol::http
