// A read buffer over a byte stream that also hands out whole lines, so that
// the header and the body of one request come from the same stream.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "common/runtime/util/io.h"

namespace common::plugin::protocol::http {

using runtime::util::Error;

class BufferedReader : public runtime::util::Reader {
 public:
  static constexpr std::size_t kDefaultSize = 4096;

  explicit BufferedReader(std::shared_ptr<runtime::util::Reader> source,
                          std::size_t size = kDefaultSize);

  tl::expected<std::size_t, Error> Read(char* buffer, std::size_t n) override;

  enum class LineEnd {
    kNewline,  // the line, ending in '\n', was appended
    kEof,      // the stream ended first; what there was is appended
    kLimit,    // `limit` bytes were appended without a '\n'
  };
  // Appends the bytes up to and including the next '\n' to `line`, taking at
  // most `limit` bytes from the stream.
  tl::expected<LineEnd, Error> ReadLine(std::string& line, std::size_t limit);

  std::size_t Size() const { return buffer_.size(); }

 private:
  // Refills the empty buffer; false at the end of the stream or on an error
  // (kept in error_).
  bool Fill();

  std::shared_ptr<runtime::util::Reader> source_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  Error error_;
};

}  // namespace common::plugin::protocol::http
