// Coded errors that remember where they were made.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/runtime/util/error.h"

namespace common::exception {

using runtime::util::Error;

class Exception : public runtime::util::ErrorValue {
 public:
  Exception(std::string code, Error inner, std::vector<std::uintptr_t> callers,
            std::map<std::string, std::any> data = {});

  // Error() of the protocol: the code alone.
  std::string Message() const override { return errorCode_; }
  // Code, then only the first captured frame, then the inner error's
  // standard rendering.
  std::string Standard() const override;
  // Code, every captured frame, then the inner error's detailed rendering.
  std::string Detailed() const override;
  // Code and a line feed.
  std::string Short() const { return errorCode_ + "\n"; }

  const std::string& GetErrorCode() const { return errorCode_; }
  const Error& GetInnerError() const { return inner_; }
  const std::map<std::string, std::any>& GetData() const { return data_; }
  const std::vector<std::uintptr_t>& Callers() const { return callers_; }

 private:
  std::string Render(bool detailed) const;

  std::string errorCode_;
  Error inner_;
  std::vector<std::uintptr_t> callers_;
  std::map<std::string, std::any> data_;
};

// An Exception with the call stack captured at the call (the caller of New
// first, at most 32 frames). inner may be empty.
Error New(std::string code, Error inner = {});

}  // namespace common::exception
