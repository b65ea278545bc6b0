/*
 * Makes plain errors: Error::New wraps a message-only ErrorValue in a shared pointer, so copies of
 * the resulting Error share that one message.
 */
#include "common/runtime/util/error.h"

namespace common::runtime::util {
namespace {

class PlainError final : public ErrorValue {
 public:
  explicit PlainError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

}  // namespace

Error Error::New(std::string message) {
  return Error(std::make_shared<PlainError>(std::move(message)));
}

}  // namespace common::runtime::util
