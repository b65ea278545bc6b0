// The account this process runs under.
#pragma once

#include <string>

#include <tl/expected.hpp>

#include "common/runtime/util/error.h"
#include "common/runtime/util/format.h"

namespace common::platform {

struct Account {
  std::string name;  // login name
  std::string home;  // home (profile) folder
  // POSIX ids; empty on Windows.
  std::string uid;
  std::string gid;
};

tl::expected<Account, runtime::util::Error> CurrentAccount();

void formatValue(std::string& out, const Account& account, runtime::util::FormatSpec spec);

}  // namespace common::platform
