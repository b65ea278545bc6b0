// Errors are values: an empty Error means "no error".
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace common::runtime::util {

// What an error carries. Kinds with richer renderings (an exception with a
// call stack) derive from it; plain errors only have their message.
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  // The message text; for coded errors, the code.
  virtual std::string Message() const = 0;
  // Rendering used when the error is written into a log message with %v.
  virtual std::string Standard() const { return Message(); }
  // Rendering used as the body of an error response.
  virtual std::string Detailed() const { return Message(); }
};

class Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorValue> value) : value_(std::move(value)) {}

  // A plain error with just a message.
  static Error New(std::string message);

  explicit operator bool() const { return value_ != nullptr; }
  std::string Message() const { return value_ ? value_->Message() : std::string(); }
  std::string Standard() const { return value_ ? value_->Standard() : std::string(); }
  std::string Detailed() const { return value_ ? value_->Detailed() : std::string(); }
  const ErrorValue* Value() const { return value_.get(); }

  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(value_.get());
  }

 private:
  std::shared_ptr<const ErrorValue> value_;
};

}  // namespace common::runtime::util
