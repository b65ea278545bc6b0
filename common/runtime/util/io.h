// Byte streams, as the protocol layer and the logger use them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/runtime/util/error.h"

namespace common::runtime::util {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to n bytes; 0 means end of stream.
  virtual tl::expected<std::size_t, Error> Read(char* buffer, std::size_t n) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all bytes (as one write call where the stream allows it).
  virtual Error Write(std::string_view bytes) = 0;
};

class WriteCloser : public Writer {
 public:
  virtual Error Close() = 0;
};

// Reads to the end of the stream.
tl::expected<std::string, Error> ReadAll(Reader& reader);

class StringReader : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  tl::expected<std::size_t, Error> Read(char* buffer, std::size_t n) override;

 private:
  std::string data_;
  std::size_t offset_ = 0;
};

class StringWriter : public Writer {
 public:
  Error Write(std::string_view bytes) override {
    data_.append(bytes);
    return {};
  }
  const std::string& Data() const { return data_; }

 private:
  std::string data_;
};

}  // namespace common::runtime::util
